#include "common/paths.h"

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

}  // namespace

std::string canonical_manuscript_path(const std::string& path) {
  if (path.empty() || path.front() != '/') return without_extra_separators(path);
  std::error_code ec;
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(std::filesystem::path(path), ec);
  if (ec || resolved.empty()) return without_extra_separators(path);
  return without_extra_separators(resolved.string());
}

}  // namespace qc
