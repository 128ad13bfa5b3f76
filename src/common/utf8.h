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

// The same answer by a byte-at-a-time walk: what machines without a wide build run, and the
// reference the tests hold the wide builds to.
std::size_t first_invalid_utf8_portable(std::string_view bytes);

// The wide builds first_invalid_utf8 chooses from, by what the machine runs: a check of 64 bytes
// a step by AVX2 (x86-64-v3) or AVX-512 (x86-64-v4), which finds the block the first error is in
// and leaves the exact byte to the walk. In order of width: a machine runs each before the
// widest it runs.
enum class Utf8Build { kAvx2, kAvx512 };

// For the tests and benchmarks, one wide build's answer, or nullopt where the machine cannot run
// it (a machine with AVX-512 runs both).
std::optional<std::size_t> first_invalid_utf8_built(std::string_view bytes, Utf8Build build);

// For the tests: the start of the 64-byte block in which that build's check alone first finds the
// bytes wrong (npos when it finds nothing). A block flagged before the one holding the error
// would still give the right answer, but by walking the good text in between.
std::optional<std::size_t> first_invalid_utf8_block(std::string_view bytes, Utf8Build build);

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
