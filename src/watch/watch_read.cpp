/*
 * Reads source files for the watch loops and turns down what they must not take in.
 * scene_content_path builds a document's path from its uuid; read_confined resolves a path against
 * a root folder and hands the result to read_watched_file, which checks attributes, size and
 * encoding. Refusals carry a code of their own, except for bad UTF-8, which gets only a kind and a
 * message.
 */
#include "watch/watch_read.h"

#include "common/utf8.h"
#include "watch/events.h"

namespace qc::watch {

namespace fs = std::filesystem;

namespace {

FsError refusal(FsErrorKind kind, std::string message, std::string code) {
  FsError e;
  e.kind = kind;
  e.message = std::move(message);
  e.code = std::move(code);
  return e;
}

// Compares whole components, so /a/bc does not lie under /a/b though its text begins with it.
bool starts_with_components(const fs::path& p, const fs::path& prefix) {
  auto pi = p.begin();
  for (auto ri = prefix.begin(); ri != prefix.end(); ++ri, ++pi) {
    if (pi == p.end() || *pi != *ri) return false;
  }
  return true;
}

std::size_t first_invalid_utf8_index(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    auto lead = static_cast<unsigned char>(bytes[i]);
    // The lead byte's high bits give the length: 0xC3 means 2, 0xE2 means 3, and a stray 0x80
    // gives 0 and ends the search there.
    std::size_t len = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > bytes.size() || !utf8_valid(bytes.substr(i, len))) return i;
    i += len;
  }
  return i;
}

}  // namespace

FsResult<std::string> read_watched_file(const FileSystem& fs, const fs::path& path) {
  auto st = fs.stat(path);
  if (st && (st->attributes & kPlaceholderAttributes) != 0) {
    return refusal(FsErrorKind::InvalidData,
                   "source file " + path_text(path) + " is a cloud-only placeholder and was not downloaded",
                   "cloud_placeholder");
  }
  auto too_large = [&](std::uint64_t size) {
    return refusal(FsErrorKind::InvalidData,
                   "source file " + path_text(path) + " is " + std::to_string(size) + " bytes, exceeds the " +
                       std::to_string(kMaxSourceBytes) + "-byte cap",
                   "source_too_large");
  };
  if (st && st->size > kMaxSourceBytes) return too_large(st->size);
  auto bytes = fs.read(path);
  if (!bytes) return bytes.error();
  // A failed stat is passed over above, and a file can grow before it is read, so the cap is
  // checked again on the bytes themselves.
  if (bytes->size() > kMaxSourceBytes) return too_large(kMaxSourceBytes + 1);
  if (!utf8_valid(*bytes)) {
    FsError e;
    e.kind = FsErrorKind::InvalidData;
    e.message = "invalid utf-8 sequence from index " + std::to_string(first_invalid_utf8_index(*bytes));
    return e;
  }
  return bytes;
}

FsResult<fs::path> scene_content_path(const fs::path& data, std::string_view uuid) {
  // The explicit length 3 keeps the NUL in the refused set; a plain literal would end before it.
  const bool plain = !uuid.empty() && uuid != "." && uuid != ".." &&
                     uuid.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
  if (!plain) {
    return refusal(FsErrorKind::InvalidInput,
                   "source path segment " + utf8_lossy(uuid) + " is not a single normal component",
                   "invalid_source_segment");
  }
  return data / fs::path(std::string(uuid)) / "content.rtf";
}

FsResult<std::string> read_confined(const FileSystem& fs, const fs::path& file, const fs::path& root) {
  auto croot = fs.canonical(root);
  if (!croot) return croot.error();
  auto outside = [&] {
    return refusal(FsErrorKind::InvalidInput,
                   "source path " + path_text(file) + " is outside confined root " + path_text(*croot),
                   "source_path_not_confined");
  };
  fs::path candidate = file.is_absolute() ? file : *croot / file;
  fs::path resolved;
  for (const auto& part : candidate) {
    if (part == "/") {
      resolved = "/";
      continue;
    }
    if (part == "." || part.empty()) continue;
    if (part == "..") {
      resolved = resolved.parent_path();
      continue;
    }
    resolved /= part;
    auto c = fs.canonical(resolved);
    if (!c) {
      if (c.error().kind == FsErrorKind::NotFound) continue;
      return c.error();
    }
    // On the way down a prefix may still be above the root: for /b/Data, both /b and /b/Data/x
    // pass, while a link leading to /tmp is refused.
    if (!starts_with_components(*croot, *c) && !starts_with_components(*c, *croot)) return outside();
    resolved = *c;
  }
  // The loop also lets a path end above the root, such as at /b, so the end point itself must be
  // inside.
  if (!starts_with_components(resolved, *croot)) return outside();
  return read_watched_file(fs, resolved);
}

}  // namespace qc::watch
