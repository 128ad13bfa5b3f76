#pragma once
// Parse generations: one process-wide map from a project path (its exact text) to the number of
// the newest read drawn for it. A sync draws one before it reads and records only if no newer one
// was drawn meanwhile; removing a source draws one too, so a sync still reading it turns stale.
// The map's mutex is always the last lock taken, held for one lookup and one store.
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace qc {

class ParseGenerations {
 public:
  // Raises the path's generation by one and returns it; the first draw for a path gives 1.
  std::uint64_t next(std::string_view path);
  // The path's current generation, 0 when none was drawn.
  std::uint64_t current(std::string_view path) const;

 private:
  // A failure while the mutex is held cannot leave the map half-changed, so there is nothing to
  // poison: later users simply go on.
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::uint64_t> generations_;
};

// The process-wide map, created on first use.
ParseGenerations& parse_generations();
std::uint64_t next_parse_generation(std::string_view path);
std::uint64_t current_parse_generation(std::string_view path);

}  // namespace qc
