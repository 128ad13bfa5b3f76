#pragma once
// Unicode White_Space: the set every reader trims titles, uuids and texts with.
#include <string_view>

namespace qc::readers {

constexpr bool is_white_space_code_point(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The text without White_Space at either end. Bytes that do not decode as UTF-8 count as
// non-space, so the function never fails.
std::string_view trim_white_space(std::string_view text);

}  // namespace qc::readers
