#include "common/paths.h"

#include <optional>

#include "common/answer_within.h"

namespace qc {

bool path_within(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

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

struct Resolved {
  std::string text;  // empty when it could not be resolved
  bool present = false;
};

// Both file-system calls may hang on a dead share, so they run under the limit together.
std::optional<Resolved> resolve(const std::string& path, std::chrono::milliseconds limit) {
  if (path.empty() || path.front() != '/') return std::nullopt;
  return answer_within<Resolved>(limit, [path] {
    namespace fs = std::filesystem;
    std::error_code ec;
    Resolved r;
    r.present = fs::exists(fs::path(path), ec) && !ec;
    const fs::path resolved = fs::weakly_canonical(fs::path(path), ec);
    if (!ec) r.text = resolved.string();
    return r;
  });
}

}  // namespace

std::string canonical_manuscript_path(const std::string& path, std::chrono::milliseconds limit) {
  auto r = resolve(path, limit);
  return without_extra_separators(r && !r->text.empty() ? r->text : path);
}

std::string canonical_present_manuscript_path(const std::string& path, std::chrono::milliseconds limit) {
  if (path.empty() || path.front() != '/') return without_extra_separators(path);
  auto r = resolve(path, limit);
  return r && r->present && !r->text.empty() ? without_extra_separators(r->text) : path;
}

}  // namespace qc
