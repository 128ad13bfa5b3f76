#pragma once
// Unicode properties and case mappings that ids and comparisons depend on, taken from ICU so they
// follow the Unicode tables rather than a hand-kept list.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/utf8.h"  // first_invalid_utf8

namespace qc {

// The White_Space property.
bool is_unicode_white_space(char32_t c);

// The pieces of a UTF-8 text between runs of White_Space (no empty pieces). Bytes that do not
// decode as UTF-8 are never white space.
std::vector<std::string_view> split_unicode_white_space(std::string_view text);

// The text without White_Space at either end.
std::string_view trim_unicode_white_space(std::string_view text);

// Full Unicode case mappings (root locale, so "ß" upper-cases to "SS"). Ill-formed UTF-8 is
// mapped as U+FFFD.
std::string to_upper_full(std::string_view text);
std::string to_lower_full(std::string_view text);

}  // namespace qc
