/*
 * Builds the strings that open a watched manuscript and checks that its source is there. Both link
 * makers end in the same builder, which encodes the path but takes the id as it comes; the native
 * target refuses blank ids and network paths and encodes the id first. The reachability probe runs
 * its check under a time limit, so a slow drive costs the caller no more than the timeout.
 */
#include "watch/item_link.h"

#include <sys/stat.h>

#include "common/answer_within.h"
#include "common/unicode_text.h"
#include "readers/scrivener_paths.h"
#include "readers/source_read.h"

namespace qc::watch {

namespace {

// The test the watch start uses, so that a source watched as a screenplay is opened as one.
bool is_fdx(std::string_view p) { return readers::has_extension_ignore_case(std::filesystem::path(p), "fdx"); }

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Unsigned, because a signed byte above 0x7F would shift to a negative index into kHex; 0xC3
  // gives "%C3".
  for (unsigned char c : text) {
    if (ascii_letter(static_cast<char>(c)) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

std::string percent_encode_path(std::string_view text) {
  std::string out;
  std::size_t start = 0;
  // The text after the last slash is a segment too, even when empty, so "/a b/" becomes "/a%20b/".
  for (;;) {
    auto slash = text.find('/', start);
    out += percent_encode(text.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    out.push_back('/');
    start = slash + 1;
  }
  return out;
}

std::string build_scrivener_item_link(std::string_view path, std::string_view id) {
  const std::string p = readers::strip_verbatim_prefix(path);
  if (p.size() >= 3 && ascii_letter(p[0]) && p[1] == ':' && (p[2] == '\\' || p[2] == '/')) {
    std::string rest(p.substr(2));
    for (auto& c : rest) {
      if (c == '\\') c = '/';
    }
    return "x-scrivener-item://" + std::string(1, p[0]) + ":" + percent_encode_path(rest) + "?id=" + std::string(id);
  }
  std::string encoded = percent_encode_path(p);
  // An absolute path brings the third slash itself; any other path gets it added below.
  if (encoded.starts_with("/")) return "x-scrivener-item://" + encoded + "?id=" + std::string(id);
  return "x-scrivener-item:///" + encoded + "?id=" + std::string(id);
}

Result<std::string> native_open_target(std::string_view path, std::string_view uuid) {
  if (is_fdx(path)) return std::string(path);
  // An id of blanks names no binder item: its link would open the project at no document.
  if (trim_unicode_white_space(uuid).empty()) return fail("missing document id");
  std::string id = percent_encode(uuid);
  const std::string p = readers::strip_verbatim_prefix(path);
  // The verbatim UNC form is looked for in the path as given, because the prefix may be gone from
  // the stripped copy.
  if (path.starts_with("\\\\?\\UNC\\") || (p.size() >= 2 && (p.starts_with("\\\\") || p.starts_with("//")))) {
    return fail("unsupported network path");
  }
  return build_scrivener_item_link(path, id);
}

std::string generate_deep_link(std::string_view bundle_path, std::string_view uuid) {
  if (bundle_path.size() >= 4 && bundle_path.ends_with(".fdx")) return std::string(bundle_path);
  return build_scrivener_item_link(bundle_path, uuid);
}

Status check_source_exists(const std::string& path, const FileSystem& file_system) {
  const auto st = file_system.stat(path);
  const bool ok = st && (is_fdx(path) ? st->type == FileType::Regular : st->is_directory());
  if (!ok) return fail("source not found");
  return {};
}

Status probe_source_reachable(const std::string& path, std::function<Status(const std::string&)> check,
                              std::chrono::milliseconds timeout) {
  // A probe that fails inside answers nothing, which reads as unreachable.
  auto answer = answer_within<Status>(timeout, [path, check = std::move(check)] { return check(path); });
  if (!answer) return fail("source unreachable");
  // The check's own failure passes through, so "source not found" stays distinct from "source
  // unreachable".
  return *std::move(answer);
}

std::string file_uri(std::string_view absolute_path) { return "file://" + percent_encode_path(absolute_path); }

}  // namespace qc::watch
