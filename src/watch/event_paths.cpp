/*
 * Walks both paths in step, skipping empty components of the root: "/a/b/c" below "/a/" gives "b",
 * and "/a" itself gives nothing.
 */
#include "watch/event_paths.h"

namespace qc::watch {

namespace fs = std::filesystem;

std::optional<fs::path> first_segment_below(const fs::path& p, const fs::path& root) {
  auto pi = p.begin();
  for (auto ri = root.begin(); ri != root.end(); ++ri) {
    if (ri->empty()) continue;
    if (pi == p.end() || *pi != *ri) return std::nullopt;
    ++pi;
  }
  if (pi == p.end() || pi->empty()) return std::nullopt;
  return *pi;
}

}  // namespace qc::watch
