#include "watch/event_paths.h"

namespace qc::watch {

namespace fs = std::filesystem;

bool is_self_or_ancestor(const fs::path& p, const fs::path& target) {
  auto ti = target.begin();
  for (auto pi = p.begin(); pi != p.end(); ++pi, ++ti) {
    if (pi->empty()) continue;  // a trailing separator
    if (ti == target.end() || *pi != *ti) return false;
  }
  return true;
}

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
