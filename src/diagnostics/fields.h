#pragma once
// Small rules that several diagnostics records share.
#include <cstdint>

namespace qc::diagnostics {

// Unix time in whole seconds; 0 when the clock reads before 1970.
std::int64_t unix_seconds_now();

// The characters a crash location's name may hold (and, with "+", a version text).
constexpr bool location_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

}  // namespace qc::diagnostics
