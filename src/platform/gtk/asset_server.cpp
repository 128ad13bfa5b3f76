// The asset server: our own URI scheme answering with the embedded web interface, and what counts
// as one of our pages (the origin every grant of the access rules is for).
#include <libsoup/soup.h>

#include "platform/gtk/assets.h"
#include "platform/gtk/impl.h"

namespace qc::platform::gtk {
namespace {

// Every answer of the asset server carries the production policy, a missing page included: WebKit's
// own error page would be a document of our origin that the policy does not cover.
void finish_asset(WebKitURISchemeRequest* request, const std::string& csp, int status, const char* reason,
                  const std::string& mime, const void* data, gsize size) {
  GBytes* bytes = g_bytes_new(data, size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  std::string type = mime;
  if (type.rfind("text/", 0) == 0 || type == "image/svg+xml" || type == "application/json") type += "; charset=utf-8";
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

std::optional<Origin> origin_of(const char* uri) {
  if (!uri) return std::nullopt;
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return std::nullopt;
  Origin o;
  o.scheme = g_uri_get_scheme(parsed) ? g_uri_get_scheme(parsed) : "";
  o.host = g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "";
  o.port = g_uri_get_port(parsed);
  o.userinfo = g_uri_get_userinfo(parsed) != nullptr;
  g_uri_unref(parsed);
  return o;
}

// The asset server: our embedded pages, each with the production policy as a response header.
void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<GtkPlatform::Impl*>(data);
  const auto origin = origin_of(webkit_uri_scheme_request_get_uri(request));
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<LoadedAsset> asset;
  if (origin && origin->host == impl->options.config.asset_host && origin->port == -1 && !origin->userinfo) {
    asset = load_asset(path ? path : "/");
  }
  const std::string& csp = impl->options.config.csp;
  if (!asset) {
    static constexpr char kNotFound[] = "not found\n";
    finish_asset(request, csp, 404, "Not Found", "text/plain", kNotFound, sizeof kNotFound - 1);
    return;
  }
  finish_asset(request, csp, 200, "OK", asset->mime, asset->bytes.data(), asset->bytes.size());
}

bool GtkPlatform::Impl::uri_is_ours(const char* uri) const {
  const auto o = origin_of(uri);
  return o && o->scheme == options.config.asset_scheme && o->host == options.config.asset_host && o->port == -1 &&
         !o->userinfo;
}

bool GtkPlatform::Impl::navigation_allowed(const std::string& uri) const {
  const auto o = origin_of(uri.c_str());
  if (!o) return false;
  if (o->scheme == options.config.asset_scheme)
    return o->host == options.config.asset_host && o->port == -1 && !o->userinfo;
#ifdef QC_E2E_AUTOMATION
  if (options.automation) {
    if (uri == "about:blank") return true;
    return o->scheme == "http" && (o->host == "127.0.0.1" || o->host == "localhost");
  }
#endif
  return false;
}

}  // namespace qc::platform::gtk
