#include "common/utf8.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define QC_UTF8_WIDE 1
#include <immintrin.h>
#endif

namespace qc {

namespace {

// Past the ASCII bytes from `i`, eight at a time: manuscripts and answers are mostly ASCII, and
// only the bytes from the first non-ASCII one on need the sequence table.
std::size_t ascii_run_end(std::string_view s, std::size_t i) {
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    if (const std::uint64_t high = w & 0x8080808080808080u) {
      const int bit = std::endian::native == std::endian::little ? std::countr_zero(high) : std::countl_zero(high);
      return i + static_cast<std::size_t>(bit) / 8;
    }
  }
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  return i;
}

// Length of the well-formed sequence at `i`, or 0 with `bad` set to the length of the maximal
// ill-formed subpart (at least 1). Follows the table of well-formed byte sequences in Unicode 3.9.
std::size_t sequence_at(std::string_view s, std::size_t i, std::size_t& bad) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  bad = 1;
  if (c < 0x80) return 1;
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xbf;
  if (c >= 0xc2 && c <= 0xdf) {
    need = 2;
  } else if (c >= 0xe0 && c <= 0xef) {
    need = 3;
    if (c == 0xe0) lo = 0xa0;
    if (c == 0xed) hi = 0x9f;
  } else if (c >= 0xf0 && c <= 0xf4) {
    need = 4;
    if (c == 0xf0) lo = 0x90;
    if (c == 0xf4) hi = 0x8f;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < need; ++k) {
    if (i + k >= s.size()) return 0;
    const unsigned char t = b(i + k);
    const unsigned char l = (k == 1) ? lo : 0x80;
    const unsigned char h = (k == 1) ? hi : 0xbf;
    if (t < l || t > h) return 0;
    bad = k + 1;
  }
  return need;
}

// From `i`, which must start a character of a prefix that is well-formed so far.
std::size_t first_invalid_from(std::string_view s, std::size_t i) {
  std::size_t bad = 0;
  while ((i = ascii_run_end(s, i)) < s.size()) {
    // Two- and three-byte letters (accents, typographic quotes and dashes) are most of what is
    // not ASCII in a manuscript: they are taken here, and the rest from the table.
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const std::size_t left = s.size() - i;
    if (left >= 2 && b(0) >= 0xc2 && b(0) <= 0xdf && (b(1) & 0xc0) == 0x80) {
      i += 2;
      continue;
    }
    if (left >= 3 && b(0) >= 0xe1 && b(0) <= 0xef && b(0) != 0xed && (b(1) & 0xc0) == 0x80 && (b(2) & 0xc0) == 0x80) {
      i += 3;
      continue;
    }
    const std::size_t n = sequence_at(s, i, bad);
    if (n == 0) return i;
    i += n;
  }
  return std::string_view::npos;
}

// The last character start before `clean_end`, when no byte before it is part of an error: in
// such a prefix every byte that is not a continuation byte starts a character, and none has more
// than three continuation bytes after it. The walk from the start stands there too, so from there
// it gives the same answer. (Found nowhere, which such a prefix rules out, the start is as good.)
std::size_t character_start_before(std::string_view s, std::size_t clean_end) {
  for (std::size_t q = clean_end; q > 0 && clean_end - q < 4;) {
    --q;
    if ((static_cast<unsigned char>(s[q]) & 0xc0) != 0x80) return q;
  }
  return 0;
}

}  // namespace

#if defined(QC_UTF8_WIDE)
// The wide builds judge every byte together with the three before it, a vector at a time, by
// table look-ups on nibbles instead of a branch per character, so that text with a non-ASCII
// letter every few words runs as fast as the rest. They only say in which 64-byte block
// something is first wrong; the walk then finds the exact byte from the character that block
// begins in, which keeps the answer the portable one's (errors are rare, and the walk stops
// within a block of where it starts).
namespace {

// What can be wrong with a byte given the one before it, a bit for each kind. Each of the three
// tables (the earlier byte's high nibble, its low nibble, the later byte's high nibble) holds the
// kinds its nibble allows, so that a bit survives the AND of all three only for a pair of that
// kind. Two kinds share a bit where no nibble pair can confuse them.
constexpr std::uint8_t kTooShort = 1 << 0;   // lead byte, then no continuation byte
constexpr std::uint8_t kTooLong = 1 << 1;    // ASCII, then a continuation byte
constexpr std::uint8_t kOverlong3 = 1 << 2;  // E0 80..9F
constexpr std::uint8_t kTooLarge = 1 << 3;   // F4..FF 90..BF
constexpr std::uint8_t kSurrogate = 1 << 4;  // ED A0..BF
constexpr std::uint8_t kOverlong2 = 1 << 5;  // C0 or C1, then a continuation byte
constexpr std::uint8_t kOverlong4 = 1 << 6;  // F0 80..8F
constexpr std::uint8_t kTooLarge8 = 1 << 6;  // F5..FF 80..8F: F0 and F5..FF differ in the low nibble
// A continuation byte after another one: right only as the third or fourth byte of a character,
// which is checked apart from the pairs, so this bit must come out set exactly there.
constexpr std::uint8_t kTwoConts = 1 << 7;
// The kinds the earlier byte's high nibble alone decides, for every low nibble.
constexpr std::uint8_t kAnyLow = kTooShort | kTooLong | kTwoConts;

using NibbleTable = std::array<std::uint8_t, 16>;

// By the earlier byte's high nibble.
alignas(16) constexpr NibbleTable kFirstHigh = [] {
  NibbleTable t{};
  for (int h = 0x0; h <= 0x7; ++h) t[h] = kTooLong;
  for (int h = 0x8; h <= 0xb; ++h) t[h] = kTwoConts;
  t[0xc] = kTooShort | kOverlong2;
  t[0xd] = kTooShort;
  t[0xe] = kTooShort | kOverlong3 | kSurrogate;
  t[0xf] = kTooShort | kTooLarge | kTooLarge8 | kOverlong4;
  return t;
}();
// By the earlier byte's low nibble: the bits above only for the lead bytes they are about.
alignas(16) constexpr NibbleTable kFirstLow = [] {
  NibbleTable t{};
  for (int l = 0x0; l <= 0xf; ++l) t[l] = kAnyLow;
  t[0x0] |= kOverlong2 | kOverlong3 | kOverlong4;                   // C0, E0, F0
  t[0x1] |= kOverlong2;                                             // C1
  t[0x4] |= kTooLarge;                                              // F4
  for (int l = 0x5; l <= 0xf; ++l) t[l] |= kTooLarge | kTooLarge8;  // F5..FF
  t[0xd] |= kSurrogate;                                             // ED
  return t;
}();
// By the later byte's high nibble.
alignas(16) constexpr NibbleTable kSecondHigh = [] {
  NibbleTable t{};
  for (int h = 0x0; h <= 0xf; ++h) t[h] = kTooShort;
  for (int h = 0x8; h <= 0xb; ++h) t[h] = kTooLong | kOverlong2 | kTwoConts;
  t[0x8] |= kOverlong3 | kOverlong4 | kTooLarge8;
  t[0x9] |= kOverlong3 | kTooLarge;
  t[0xa] |= kSurrogate | kTooLarge;
  t[0xb] |= kSurrogate | kTooLarge;
  return t;
}();
// The largest byte at each place of a block that leaves no character for the next block to
// finish (the AVX2 build takes the last 32).
alignas(64) constexpr std::uint8_t kLastAllowed[64] = {
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xef, 0xdf, 0xbf,
};

// How far ahead of the check to have the memory read: on the machine measured (a virtual one, 4
// KiB pages) the prefetchers fell behind once the check had non-ASCII bytes to judge, and 64 MB
// of prose was checked at a third of the speed of text in the cache. Past the text, nothing is
// asked for.
constexpr std::size_t kAhead = 16 << 10;

}  // namespace

// Built for x86-64-v3 (AVX2; Intel since 2013, AMD since 2015): a block is two vectors.
#pragma GCC push_options
#pragma GCC target("arch=x86-64-v3")
namespace wide {
namespace {

inline __m256i table(const NibbleTable& t) {
  return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(t.data())));
}

// The bytes `n` places before each of `v`, the first ones from the end of `before`.
template <int n>
inline __m256i earlier(__m256i v, __m256i before) {
  return _mm256_alignr_epi8(v, _mm256_permute2x128_si256(before, v, 0x21), 16 - n);
}

using Vec = __m256i;
inline __m256i shuffle(__m256i table, __m256i index) { return _mm256_shuffle_epi8(table, index); }
inline __m256i subs(__m256i a, __m256i b) { return _mm256_subs_epu8(a, b); }
inline bool any(__m256i v) { return !_mm256_testz_si256(v, v); }

#include "common/utf8_check_body.h"

// Whether the 64 bytes at `p`, after the ones `carry` tells of, hold or finish an error.
inline bool wrong(const char* p, Carry& carry) {
  const __m256i before = carry.before;
  const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
  if (_mm256_testz_si256(_mm256_or_si256(a, b), _mm256_set1_epi8(static_cast<char>(0x80)))) {
    // Only a character the block before left open can be wrong here.
    const bool cut = any(carry.open);
    carry = {b, zero()};
    return cut;
  }
  carry = {b, subs(b, _mm256_load_si256(reinterpret_cast<const __m256i*>(kLastAllowed + 32)))};
  return any(errors(a, before) | errors(b, a));
}

}  // namespace
}  // namespace wide
#pragma GCC pop_options

// Built for x86-64-v4 (AVX-512; Intel since 2017, AMD since 2022): a block is one vector, which
// checks text with a non-ASCII letter every few words half as fast again as the AVX2 build.
#pragma GCC push_options
#pragma GCC target("arch=x86-64-v4")
namespace widest {
namespace {

// The masked forms throughout: the plain ones leave a vector undefined, which GCC 12 warns of.
inline __m512i table(const NibbleTable& t) {
  return _mm512_maskz_broadcast_i32x4(0xffff, _mm_load_si128(reinterpret_cast<const __m128i*>(t.data())));
}

template <int n>
inline __m512i earlier(__m512i v, __m512i before) {
  return _mm512_alignr_epi8(v, _mm512_maskz_alignr_epi64(0xff, v, before, 6), 16 - n);
}

using Vec = __m512i;
inline __m512i shuffle(__m512i table, __m512i index) { return _mm512_shuffle_epi8(table, index); }
inline __m512i subs(__m512i a, __m512i b) { return _mm512_subs_epu8(a, b); }
inline bool any(__m512i v) { return _mm512_test_epi64_mask(v, v) != 0; }

#include "common/utf8_check_body.h"

inline bool wrong(const char* p, Carry& carry) {
  const __m512i v = _mm512_loadu_si512(p);
  if (_mm512_movepi8_mask(v) == 0) {
    const bool cut = any(carry.open);
    carry = {v, zero()};
    return cut;
  }
  const __m512i e = errors(v, carry.before);
  carry = {v, subs(v, _mm512_load_si512(kLastAllowed))};
  return any(e);
}

}  // namespace
}  // namespace widest
#pragma GCC pop_options

namespace {

// The widest build this machine runs, chosen once.
std::optional<Utf8Build> best_here() {
  static const std::optional<Utf8Build> best = []() -> std::optional<Utf8Build> {
    __builtin_cpu_init();  // a file may be read before the run-time's own constructors have run
    if (__builtin_cpu_supports("x86-64-v4")) return Utf8Build::kAvx512;
    if (__builtin_cpu_supports("x86-64-v3")) return Utf8Build::kAvx2;
    return std::nullopt;
  }();
  return best;
}

}  // namespace
#endif

std::size_t first_invalid_utf8_portable(std::string_view s) { return first_invalid_from(s, 0); }

std::optional<std::size_t> first_invalid_utf8_block(std::string_view s, Utf8Build build) {
#if defined(QC_UTF8_WIDE)
  if (const auto best = best_here(); best && build <= *best) {
    return build == Utf8Build::kAvx512 ? widest::first_wrong_block(s) : wide::first_wrong_block(s);
  }
#else
  (void)s;
  (void)build;
#endif
  return std::nullopt;
}

std::optional<std::size_t> first_invalid_utf8_built(std::string_view s, Utf8Build build) {
  const std::optional<std::size_t> block = first_invalid_utf8_block(s, build);
  if (!block) return std::nullopt;
  if (*block == std::string_view::npos) return block;
  return first_invalid_from(s, character_start_before(s, *block));
}

std::size_t first_invalid_utf8(std::string_view s) {
#if defined(QC_UTF8_WIDE)
  // A text shorter than a block is walked: copying it into a padded block costs more than that.
  if (const auto best = best_here(); best && s.size() >= 64) {
    const std::size_t block = *best == Utf8Build::kAvx512 ? widest::first_wrong_block(s) : wide::first_wrong_block(s);
    if (block == std::string_view::npos) return block;
    return first_invalid_from(s, character_start_before(s, block));
  }
#endif
  return first_invalid_from(s, 0);
}

bool utf8_valid(std::string_view bytes) { return utf8_length(bytes).has_value(); }

std::optional<std::size_t> utf8_length(std::string_view text) {
  std::size_t count = 0, bad = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = sequence_at(text, i, bad);
    if (n == 0) return std::nullopt;
    i += n;
    ++count;
  }
  return count;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t bad = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = sequence_at(bytes, i, bad);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      i += bad;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

void utf8_append(std::string& out, char32_t cp) {
  if ((cp >= 0xd800 && cp <= 0xdfff) || cp > 0x10ffff) cp = 0xfffd;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xc0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xe0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_scalars) {
  std::size_t i = 0;
  for (std::size_t n = 0; i < text.size() && n < max_scalars; ++n) {
    ++i;  // past the lead byte, then past its continuation bytes
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return text.substr(0, i);
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace qc
