/*
 * Performs an HTTPS GET through a libcurl that is loaded at run time, and follows redirects
 * itself. https_get sets the options once on one handle, then loops: check the address, perform
 * the request, and either return the answer or take the redirect target as the next address. While
 * a request runs, on_data gets each piece of the body, enforces the size cap and passes the piece
 * to the sink or the response body. The two sides share a Transfer, whose flags tell https_get why
 * on_data stopped a request.
 */
#include "diagnostics/https_fetch.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <memory>

namespace qc::diagnostics {

namespace {

// libcurl is loaded on the first request, not at every start: with it come some thirty libraries
// (TLS, Kerberos, LDAP, SSH, IDN), whose loading and binding took half the instructions of a short
// command's whole run, and most runs never fetch anything.
struct Curl {
  // dlsym returns untyped addresses, so these signatures must match curl/curl.h by hand; a
  // mismatch would compile and fail only when called.
  CURLcode (*global_init)(long flags);
  CURL* (*easy_init)();
  void (*easy_cleanup)(CURL* handle);
  // Variadic: the value is read with the type the option implies, so callers must pass exactly a
  // long, a curl_off_t or the right pointer. That is why the constants below carry an L.
  CURLcode (*easy_setopt)(CURL* handle, CURLoption option, ...);
  CURLcode (*easy_getinfo)(CURL* handle, CURLINFO info, ...);
  CURLcode (*easy_perform)(CURL* handle);
  const char* (*easy_strerror)(CURLcode code);
  curl_slist* (*slist_append)(curl_slist* list, const char* text);
  void (*slist_free_all)(curl_slist* list);
};

// F is deduced from the field passed in, so the address is cast to that field's own type.
template <class F>
bool bind_symbol(void* library, const char* name, F& to) {
  to = reinterpret_cast<F>(dlsym(library, name));
  return to != nullptr;
}

// The library, initialised once, or null when it cannot be loaded. Never unloaded.
const Curl* curl_library() {
  // A function-local static is initialised once even when several threads arrive together. A null
  // result is kept too, so a failed load is not tried again in this process.
  static const Curl* const loaded = []() -> const Curl* {
    // RTLD_NOW resolves the library's own symbols here, so a broken installation shows up as a
    // failed load and not in the middle of a request. RTLD_LOCAL keeps its symbols out of later
    // lookups by other libraries.
    void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!library) return nullptr;
    static Curl c;
    if (!bind_symbol(library, "curl_global_init", c.global_init) ||
        !bind_symbol(library, "curl_easy_init", c.easy_init) ||
        !bind_symbol(library, "curl_easy_cleanup", c.easy_cleanup) ||
        !bind_symbol(library, "curl_easy_setopt", c.easy_setopt) ||
        !bind_symbol(library, "curl_easy_getinfo", c.easy_getinfo) ||
        !bind_symbol(library, "curl_easy_perform", c.easy_perform) ||
        !bind_symbol(library, "curl_easy_strerror", c.easy_strerror) ||
        !bind_symbol(library, "curl_slist_append", c.slist_append) ||
        !bind_symbol(library, "curl_slist_free_all", c.slist_free_all)) {
      return nullptr;
    }
    // Runs inside the static's initialiser, so it is done before any caller can create a handle.
    c.global_init(CURL_GLOBAL_DEFAULT);
    return &c;
  }();
  return loaded;
}

// State of one request, handed to on_data through CURLOPT_WRITEDATA. The pointers are borrowed
// from https_get, which outlives the request. https_get fills the fields by position, so their
// order matters there.
struct Transfer {
  const Curl* lib;
  const HttpsOptions* options;
  const HttpsProgress* progress;
  CURL* curl;
  std::string body;
  std::uint64_t received = 0;
  bool started = false;
  bool too_large = false;
  bool sink_failed = false;
};

bool redirect_status(long status) { return status >= 300 && status <= 399; }

// libcurl's write callback: returning anything other than the number of bytes offered aborts the
// transfer. The flag set before each return of 0 keeps the real reason, since libcurl itself
// reports only a write error.
std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  // Counted before anything is kept: the cap holds whether or not the server announced a length.
  if (t->received + n > t->options->max_bytes) {
    t->too_large = true;
    return 0;  // ends the transfer with a write error
  }
  t->received += n;
  long status = 0;
  t->lib->easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
  if (redirect_status(status)) return n;  // the body of a redirect is never used
  // Runs at the first body piece that is not from a redirect, so an answer with an empty body
  // never reports a start.
  if (!t->started) {
    t->started = true;
    // libcurl gives -1 for a length the server did not announce, which is passed on as 0.
    curl_off_t length = -1;
    t->lib->easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (t->progress->started) t->progress->started(length > 0 ? static_cast<std::uint64_t>(length) : 0);
  }
  if (t->options->sink) {
    if (!t->options->sink(std::string_view(data, n))) {
      t->sink_failed = true;
      return 0;
    }
  } else {
    t->body.append(data, n);
  }
  // Reported only after the sink or the body has taken the piece, so progress never counts refused
  // bytes.
  if (t->progress->chunk) t->progress->chunk(n);
  return n;
}

// Turns a libcurl code into the text the caller gets. The default case prefers the detail from the
// error buffer and falls back to libcurl's general text when that is null or empty.
std::string failure_text(const Curl& lib, CURLcode code, const char* detail) {
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
      return "update server address or redirect is not https";
    case CURLE_TOO_MANY_REDIRECTS:
      return "update server redirected too many times";
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
      return "update server certificate could not be verified";
    case CURLE_OPERATION_TIMEDOUT:
      return "update server did not answer in time";
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return "update server could not be reached";
    default:
      return std::string("update request failed: ") + (detail && *detail ? detail : lib.easy_strerror(code));
  }
}

}  // namespace

Result<HttpsResponse> https_get(const std::string& url, const HttpsOptions& options, const HttpsProgress& progress) {
  const Curl* lib = curl_library();
  if (!lib) return fail("update request failed: could not start the client");
  std::unique_ptr<CURL, void (*)(CURL*)> curl(lib->easy_init(), lib->easy_cleanup);
  if (!curl) return fail("update request failed: could not start the client");
  char error[CURL_ERROR_SIZE] = {};
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(nullptr, lib->slist_free_all);
  if (!options.accept.empty()) headers.reset(lib->slist_append(nullptr, ("Accept: " + options.accept).c_str()));

  CURL* c = curl.get();
  lib->easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  lib->easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  // Redirects are followed below, each target checked before it is requested: libcurl's own
  // following would go to any https host.
  lib->easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  lib->easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  // The value 2 makes libcurl require that the certificate names the requested host.
  lib->easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (options.ca_file) lib->easy_setopt(c, CURLOPT_CAINFO, options.ca_file->c_str());
  lib->easy_setopt(c, CURLOPT_CONNECTTIMEOUT, options.connect_timeout_seconds);
  lib->easy_setopt(c, CURLOPT_TIMEOUT, options.total_timeout_seconds);
  if (options.low_speed_seconds > 0) {
    lib->easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, options.low_speed_bytes_per_second);
    lib->easy_setopt(c, CURLOPT_LOW_SPEED_TIME, options.low_speed_seconds);
  }
  // Lets libcurl refuse a body whose announced length is over the cap before any of it arrives;
  // on_data covers lengths that are not announced. The cast matters because this option reads a
  // curl_off_t.
  lib->easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_bytes));
  lib->easy_setopt(c, CURLOPT_NOSIGNAL, 1L);  // called from pool threads
  lib->easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  lib->easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
  if (headers) lib->easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  // The proxy comes from the environment (https_proxy, no_proxy), which libcurl reads itself.

  std::string current = url;
  // Each pass is one request. With max_redirects at 5, the requests run with redirects from 0 to
  // 5, so at most six are made, and a redirect in answer to the sixth is an error.
  for (long redirects = 0;; ++redirects) {
    if (options.allow_url && !options.allow_url(current)) {
      return fail(redirects == 0 ? "update server address is not on the release server"
                                 : "update server redirected off the release server");
    }
    // Fresh for each request, so the byte count, flags and body of one hop do not carry over to
    // the next.
    Transfer transfer{lib, &options, &progress, c, {}, 0, false, false, false};
    lib->easy_setopt(c, CURLOPT_URL, current.c_str());
    lib->easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    // Cleared so that a failure cannot show text left by an earlier hop.
    error[0] = '\0';
    const CURLcode code = lib->easy_perform(c);
    // The flags are tested before the code: a stop by on_data also comes back as a libcurl error,
    // and failure_text would give only a general message for it.
    if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED) return fail("update server answer is too large");
    if (transfer.sink_failed) return fail("update could not be saved");
    if (code != CURLE_OK) return fail(failure_text(*lib, code, error));
    HttpsResponse response;
    lib->easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
    char* location = nullptr;
    // With following turned off, libcurl still works out the absolute target, relative Location
    // values included. A 3xx answer without a target, such as 304, falls through and is returned
    // with its status and an empty body.
    if (redirect_status(response.status) && lib->easy_getinfo(c, CURLINFO_REDIRECT_URL, &location) == CURLE_OK &&
        location) {
      if (redirects >= options.max_redirects) return fail(failure_text(*lib, CURLE_TOO_MANY_REDIRECTS, nullptr));
      // Copied because the text belongs to the handle and is not kept past the next request.
      current = location;
      continue;
    }
    response.body = std::move(transfer.body);
    return response;
  }
}

}  // namespace qc::diagnostics
