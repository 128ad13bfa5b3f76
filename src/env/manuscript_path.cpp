#include "env/manuscript_path.h"

#include <optional>

#include "common/answer_within.h"

namespace qc {

namespace {

std::string without_extra_separators(std::string text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out += c;
  }
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// Whether the path is there, links followed; nullopt when the look itself failed (no permission),
// which leaves the path unresolved rather than treating it as missing.
std::optional<bool> present(const FileSystem& fs, const fs::path& path) {
  auto st = fs.stat(path);
  if (st) return true;
  if (st.error().kind == FsErrorKind::NotFound) return false;
  return std::nullopt;
}

// The canonical form of the longest leading part that is there, with the rest appended and made
// lexically normal; empty when a look failed.
fs::path weakly_canonical(const FileSystem& fs, const fs::path& path) {
  auto whole = present(fs, path);
  if (!whole) return {};
  if (*whole) {
    auto c = fs.canonical(path);
    return c ? c.value() : fs::path();
  }
  fs::path head;
  auto part = path.begin();
  for (; part != path.end(); ++part) {
    fs::path longer = head / *part;
    auto there = present(fs, longer);
    if (!there) return {};
    if (!*there) break;
    head = std::move(longer);
  }
  fs::path out;
  if (!head.empty()) {
    auto c = fs.canonical(head);
    if (!c) return {};
    out = c.value();
  }
  for (; part != path.end(); ++part) out /= *part;
  return out.lexically_normal();
}

struct Resolved {
  std::string text;  // empty when it could not be resolved
  bool present = false;
};

// Both looks may hang on a dead share, so they run under the limit together.
std::optional<Resolved> resolve(const std::shared_ptr<const FileSystem>& fs, const std::string& path,
                                std::chrono::milliseconds limit) {
  if (path.empty() || path.front() != '/') return std::nullopt;
  return answer_within<Resolved>(limit, [fs, path] {
    Resolved r;
    r.present = present(*fs, path).value_or(false);
    r.text = weakly_canonical(*fs, path).string();
    return r;
  });
}

}  // namespace

std::string canonical_manuscript_path(const std::shared_ptr<const FileSystem>& fs, const std::string& path,
                                      std::chrono::milliseconds limit) {
  auto r = resolve(fs, path, limit);
  return without_extra_separators(r && !r->text.empty() ? r->text : path);
}

std::string canonical_present_manuscript_path(const std::shared_ptr<const FileSystem>& fs, const std::string& path,
                                              std::chrono::milliseconds limit) {
  if (path.empty() || path.front() != '/') return without_extra_separators(path);
  auto r = resolve(fs, path, limit);
  return r && r->present && !r->text.empty() ? without_extra_separators(r->text) : path;
}

}  // namespace qc
