/*
 * Keeps one steady-clock time for the process, set by the first fixing call and unchanged
 * afterwards.
 */
#include "core/start_instant.h"

#include <mutex>

namespace qc {

namespace {
struct Instant {
  std::chrono::steady_clock::time_point value;
  bool fixed = false;
  std::mutex mutex;
};
Instant& instant() {
  static Instant i;
  return i;
}
}  // namespace

std::chrono::steady_clock::time_point fix_app_start_instant() {
  auto& i = instant();
  std::lock_guard<std::mutex> lock(i.mutex);
  // Test and assignment share one lock, so callers racing to fix the instant all get the same
  // value.
  if (!i.fixed) {
    i.value = std::chrono::steady_clock::now();
    i.fixed = true;
  }
  return i.value;
}

std::optional<std::chrono::steady_clock::time_point> app_start_instant() {
  auto& i = instant();
  std::lock_guard<std::mutex> lock(i.mutex);
  if (!i.fixed) return std::nullopt;
  return i.value;
}

}  // namespace qc
