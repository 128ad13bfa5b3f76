#pragma once
// UTF-8 helpers. Paths on Linux are bytes and need not be valid UTF-8, so every place that turns
// outside text into JSON or counts characters goes through these.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qc {

bool utf8_valid(std::string_view bytes);

// Index of the first byte of an ill-formed UTF-8 sequence, or npos when the bytes are valid.
std::size_t first_invalid_utf8(std::string_view bytes);

// Number of Unicode scalar values; nullopt when the text is not valid UTF-8.
std::optional<std::size_t> utf8_length(std::string_view text);

// The first `max_scalars` scalar values of a valid UTF-8 text, never splitting one.
std::string_view utf8_prefix(std::string_view text, std::size_t max_scalars);

// Replaces every ill-formed sequence with U+FFFD (one per maximal subpart, as WHATWG decoders do).
std::string utf8_lossy(std::string_view bytes);

// Equality of two byte strings where only the ASCII letters A-Z and a-z are matched regardless of
// case: the file formats' keywords and extensions are ASCII, and other bytes must match exactly.
bool ascii_iequals(std::string_view a, std::string_view b);

// Appends the UTF-8 encoding of a scalar value (surrogates and values past U+10FFFF become U+FFFD).
void utf8_append(std::string& out, char32_t code_point);

}  // namespace qc
