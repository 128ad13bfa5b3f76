/*
 * Reads the system clock as whole Unix seconds, with times before 1970 answered as 0.
 */
#include "diagnostics/fields.h"

#include <chrono>

namespace qc::diagnostics {

std::int64_t unix_seconds_now() {
  const auto s =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // The count is signed, so a clock set before the epoch would otherwise give a negative number.
  return s < 0 ? 0 : static_cast<std::int64_t>(s);
}

}  // namespace qc::diagnostics
