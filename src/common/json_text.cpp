#include "common/json_text.h"

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/json.h"
#include "common/utf8.h"

namespace qc {

namespace {

// The first `i` of `s` from which a byte needs an escape (a control character, quote or
// backslash), or `n`. Many bytes at a time, as answer texts are mostly long runs of letters (a
// manuscript's next escape is most often its paragraph's end): 32 a step where SSE2 is there (every
// x86-64), eight elsewhere and for what is left.
std::size_t escape_free_end(const unsigned char* s, std::size_t i, std::size_t n) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), controls = _mm_set1_epi8(0x1F);
  const auto specials = [&](std::size_t at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + at));
    // Bytes up to 0x1F are their own minimum with it.
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                     _mm_cmpeq_epi8(_mm_min_epu8(v, controls), v));
    return static_cast<std::uint32_t>(_mm_movemask_epi8(hit));
  };
  for (; i + 32 <= n; i += 32) {
    if (const std::uint32_t hits = specials(i) | specials(i + 16) << 16) return i + std::countr_zero(hits);
  }
#endif
  constexpr std::uint64_t ones = 0x0101010101010101u;
  constexpr std::uint64_t high = 0x8080808080808080u;
  constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7Fu;
  // Per byte, the high bit set exactly where the byte is zero: no carry crosses a byte.
  const auto zero_bytes = [](std::uint64_t v) { return ~(((v & low7) + low7) | v) & high; };
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s + i, 8);
    const std::uint64_t control = ~(((w & low7) + 0x6060606060606060u) | w) & high;  // below 0x20
    const std::uint64_t escaped = control | zero_bytes(w ^ (ones * '"')) | zero_bytes(w ^ (ones * '\\'));
    if (escaped) {
      const int bit =
          std::endian::native == std::endian::little ? std::countr_zero(escaped) : std::countl_zero(escaped);
      return i + static_cast<std::size_t>(bit) / 8;
    }
  }
  while (i < n && s[i] >= 0x20 && s[i] != '"' && s[i] != '\\') ++i;
  return i;
}

// Writes the escape of `c` at `to`; returns its size.
std::size_t escape_into(unsigned char c, char* to) {
  char e = 0;
  switch (c) {
    case '"':
      e = '"';
      break;
    case '\\':
      e = '\\';
      break;
    case '\b':
      e = 'b';
      break;
    case '\f':
      e = 'f';
      break;
    case '\n':
      e = 'n';
      break;
    case '\r':
      e = 'r';
      break;
    case '\t':
      e = 't';
      break;
    default:
      break;
  }
  to[0] = '\\';
  if (e != 0) {
    to[1] = e;
    return 2;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  const char u[5] = {'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
  std::memcpy(to + 1, u, sizeof u);
  return 6;
}

void append_escape(std::string& out, unsigned char c) {
  char e[6];
  out.append(e, escape_into(c, e));
}

// The bytes an escape of `c` takes (append_escape).
std::size_t escape_size(unsigned char c) {
  switch (c) {
    case '"':
    case '\\':
    case '\b':
    case '\f':
    case '\n':
    case '\r':
    case '\t':
      return 2;
    default:
      return 6;
  }
}

}  // namespace

std::size_t json_string_size(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t size = n + 2;
  for (std::size_t i = escape_free_end(s, 0, n); i < n; i = escape_free_end(s, i + 1, n)) size += escape_size(s[i]) - 1;
  return size;
}

char* write_json_string(char* to, std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  *to++ = '"';
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = escape_free_end(s, 0, n); i < n; i = escape_free_end(s, run, n)) {
    std::memcpy(to, text.data() + run, i - run);
    to += i - run;
    to += escape_into(s[i], to);
    run = i + 1;
  }
  std::memcpy(to, text.data() + run, n - run);
  to += n - run;
  *to++ = '"';
  return to;
}

void JsonTextWriter::string(std::string_view text) {
  if (!ok()) return;
  if (first_invalid_utf8(text) != std::string_view::npos) {
    // The tree writer's message names the byte and its place; let it say so itself.
    try {
      (void)Json(std::string(text)).dump();
      error_ = "invalid UTF-8";
    } catch (const Json::exception& e) {
      error_ = e.what();
    }
    return;
  }
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  out_.push_back('"');
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = escape_free_end(s, 0, n); i < n; i = escape_free_end(s, run, n)) {
    out_.append(text.data() + run, i - run);
    append_escape(out_, s[i]);
    run = i + 1;
  }
  out_.append(text.data() + run, n - run);
  out_.push_back('"');
}

}  // namespace qc
