#pragma once
// `app_start_instant`: the process-wide, once-initialised monotonic instant from which the
// new-findings notices measure their start-up quiet period. The setup hook fixes it.
#include <chrono>
#include <optional>

namespace qc {

// Fixes the instant unless it is already fixed; returns it.
std::chrono::steady_clock::time_point fix_app_start_instant();
std::optional<std::chrono::steady_clock::time_point> app_start_instant();

}  // namespace qc
