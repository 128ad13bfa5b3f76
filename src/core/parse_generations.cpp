/*
 * Counts draws per path under one mutex, so a caller can compare its number with the current one.
 */
#include "core/parse_generations.h"

namespace qc {

std::uint64_t ParseGenerations::next(std::string_view path) {
  std::lock_guard<std::mutex> lock(mutex_);
  // An existing count is left alone and a new path starts at 0, so successive draws give 1, 2, 3.
  auto [it, inserted] = generations_.try_emplace(std::string(path), 0);
  return ++it->second;
}

std::uint64_t ParseGenerations::current(std::string_view path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = generations_.find(std::string(path));
  return it == generations_.end() ? 0 : it->second;
}

ParseGenerations& parse_generations() {
  static ParseGenerations map;
  return map;
}

std::uint64_t next_parse_generation(std::string_view path) { return parse_generations().next(path); }
std::uint64_t current_parse_generation(std::string_view path) { return parse_generations().current(path); }

}  // namespace qc
