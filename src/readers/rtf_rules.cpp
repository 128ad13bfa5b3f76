#include "readers/rtf_rules.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define QC_FIND_WITH_AVX2 1
#endif

namespace qc::readers::rtf_rules {

namespace {

// Groups that hold no text of the document and that the pre-pass removes whole.
constexpr std::array<std::string_view, 9> kRemovedDestinations = {
    "pict", "atnid", "atnref", "object", "atndate", "footnote", "atnauthor", "atnparent", "annotation"};

#if defined(QC_FIND_WITH_AVX2)
// Thirty-two bytes at a time where the machine has AVX2: every conversion looks through its whole
// text for Scrivener's markup. Moves `p` on to where a search of the rest goes on.
__attribute__((target("avx2"))) const char* find_pair_avx2(const char*& p, const char* last, std::string_view needle) {
  const __m256i first = _mm256_set1_epi8(needle[0]), second = _mm256_set1_epi8(needle[1]);
  for (; last - p >= 32; p += 32) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
    auto mask = static_cast<unsigned>(
        _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(a, first), _mm256_cmpeq_epi8(b, second))));
    while (mask != 0) {
      const char* at = p + __builtin_ctz(mask);
      if (std::memcmp(at + 2, needle.data() + 2, needle.size() - 2) == 0) return at;
      mask &= mask - 1;
    }
  }
  return nullptr;
}

// Asked once, at load: the machine's features are read first, since static initialisers may run
// before the runtime has read them itself.
const bool kHasAvx2 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();
#endif

}  // namespace

// Where `needle` (two bytes or more) first stands in `s` from `from`, or npos. The header words
// are looked for over the whole document when it has none, and a backslash-dense text makes a
// search on the first byte alone stop at every control word.
std::size_t find_literal(std::string_view s, std::string_view needle, std::size_t from) {
  if (from >= s.size() || s.size() - from < needle.size()) return std::string_view::npos;
  const char* const begin = s.data();
  const char* p = begin + from;
  const char* const last = begin + s.size() - needle.size();  // the last place a match can start
#if defined(QC_FIND_WITH_AVX2)
  if (kHasAvx2) {
    if (const char* at = find_pair_avx2(p, last, needle)) return static_cast<std::size_t>(at - begin);
  }
#endif
#if defined(__SSE2__)
  const __m128i first = _mm_set1_epi8(needle[0]), second = _mm_set1_epi8(needle[1]);
  while (last - p >= 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
    auto mask =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, second))));
    while (mask != 0) {
      const char* at = p + __builtin_ctz(mask);
      if (std::memcmp(at + 2, needle.data() + 2, needle.size() - 2) == 0) return static_cast<std::size_t>(at - begin);
      mask &= mask - 1;
    }
    p += 16;
  }
#endif
  for (; p <= last; ++p) {
    if (*p == needle[0] && std::memcmp(p + 1, needle.data() + 1, needle.size() - 1) == 0) {
      return static_cast<std::size_t>(p - begin);
    }
  }
  return std::string_view::npos;
}

namespace {

// Whether the control word "\<word>" (not a longer word it begins) stands anywhere in the input.
bool has_control_word(std::string_view rtf, std::string_view word) {
  for (auto at = rtf.find('\\'); at != std::string_view::npos; at = rtf.find('\\', at + 1)) {
    if (rtf.substr(at + 1, word.size()) != word) continue;
    const std::size_t after = at + 1 + word.size();
    if (after >= rtf.size() || !is_ascii_letter(rtf[after])) return true;
  }
  return false;
}

}  // namespace

// The code page that "\ansicpg" declares; without one, the code page of the document's character
// set word: "\mac" is Mac Roman (10000), "\pc" IBM PC (437), "\pca" (850). Their bytes are not
// windows-1252, so none of them is read as if it were; "\ansi" or nothing at all is 1252, and so
// is an "\ansicpg" that does not read.
std::uint32_t declared_code_page(std::string_view rtf) {
  const auto at = find_literal(rtf, "\\ansicpg");
  if (at == std::string_view::npos) {
    // The character set word stands in the header, before the first table's group.
    const auto first_group = rtf.find('{', rtf.find('{') + 1);
    const std::string_view header = rtf.substr(0, first_group);
    if (has_control_word(header, "mac")) return 10000;
    if (has_control_word(header, "pca")) return 850;
    if (has_control_word(header, "pc")) return 437;
    return 1252;
  }
  const char* first = rtf.data() + at + 8;
  const char* last = first;
  while (last < rtf.data() + rtf.size() && is_ascii_digit(*last)) ++last;
  std::uint32_t value = 0;
  const auto [ptr, ec] = std::from_chars(first, last, value);
  if (first == last || ec != std::errc{} || ptr != last) return 1252;
  return value;
}

namespace {

// The Windows code page a font's \fcharset stands for, when it names one we decode.
std::optional<std::uint32_t> charset_code_page(std::uint32_t charset) {
  switch (charset) {
    case 0:
      return kAnsiCharsetCodePage;
    case 161:
      return 1253;
    case 162:
      return 1254;
    case 163:
      return 1258;
    case 177:
      return 1255;
    case 178:
      return 1256;
    case 186:
      return 1257;
    case 204:
      return 1251;
    case 238:
      return 1250;
    default:
      return std::nullopt;
  }
}

}  // namespace

std::optional<std::uint32_t> read_number(std::string_view s, std::size_t& i) {
  const std::size_t start = i;
  std::uint32_t value = 0;
  while (i < s.size() && is_ascii_digit(s[i])) {
    if (i - start < 9) value = value * 10 + static_cast<std::uint32_t>(s[i] - '0');
    ++i;
  }
  if (i == start) return std::nullopt;
  return value;
}

std::optional<std::uint32_t> read_default_font(std::string_view rtf) {
  for (std::size_t at = find_literal(rtf, "\\deff"); at != std::string_view::npos;
       at = find_literal(rtf, "\\deff", at + 1)) {
    std::size_t j = at + 5;
    if (auto number = read_number(rtf, j)) return number;
  }
  return std::nullopt;
}

void read_font_table(std::string_view rtf, FontCodePages& fonts) {
  fonts.by_font.clear();
  const auto table = find_literal(rtf, "{\\fonttbl");
  if (table == std::string_view::npos) return;
  std::size_t depth = 0;
  std::optional<std::uint32_t> font;
  for (std::size_t k = table; k < rtf.size(); ++k) {
    const char c = rtf[k];
    if (c == '{') {
      ++depth;
    } else if (c == '}') {
      if (--depth == 0) break;
    } else if (c == '\\' && k + 1 < rtf.size()) {
      std::size_t j = k + 1;
      while (j < rtf.size() && is_ascii_letter(rtf[j])) ++j;
      const auto word = rtf.substr(k + 1, j - k - 1);
      if (word == "f") {
        font = read_number(rtf, j);
      } else if (word == "fcharset" && font) {
        if (auto charset = read_number(rtf, j)) {
          if (auto page = charset_code_page(*charset)) fonts.set(*font, *page);
        }
      }
      k = j > k + 1 ? j - 1 : k + 1;  // a control symbol hides the character after it
    }
  }
}

// Where the binary payload of a "\binN" control word at `backslash` ends: N bytes of the document
// as written after the word and its delimiting space (never past the end, and on to the end of a
// character the count cut, so what follows stays UTF-8); npos when no \bin word stands there. The
// payload may hold braces and backslashes, so it must be stepped over before anything else
// looks at those bytes.
std::size_t bin_payload_end(std::string_view s, std::size_t backslash) {
  if (s.substr(backslash, 4) != "\\bin") return std::string_view::npos;
  std::size_t j = backslash + 4;
  if (j < s.size() && is_ascii_letter(s[j])) return std::string_view::npos;  // another word
  // A negative count is the word's parameter all the same (its digits are no text) and means no
  // payload at all.
  const bool negative = j + 1 < s.size() && s[j] == '-' && is_ascii_digit(s[j + 1]);
  if (negative) ++j;
  std::uint64_t count = 0;
  while (j < s.size() && is_ascii_digit(s[j])) {
    count = std::min<std::uint64_t>(count * 10 + static_cast<std::uint64_t>(s[j] - '0'), s.size());
    ++j;
  }
  if (negative) count = 0;
  if (j < s.size() && s[j] == ' ') ++j;
  std::size_t end = j + static_cast<std::size_t>(std::min<std::uint64_t>(count, s.size() - j));
  while (end < s.size() && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) ++end;
  return end;
}

// At a "{": the position after the group when it opens one of the removed destinations
// (after spaces, an optional "\*" and more spaces), else npos. Braces are counted with every
// backslash hiding the character after it; an unclosed group runs to the end of the input.
std::size_t removed_group_end(std::string_view s, std::size_t open) {
  std::size_t j = open + 1;
  while (j < s.size() && s[j] == ' ') ++j;
  if (j + 1 < s.size() && s[j] == '\\' && s[j + 1] == '*') {
    j += 2;
    while (j < s.size() && s[j] == ' ') ++j;
  }
  if (j + 1 >= s.size() || s[j] != '\\' || !is_ascii_letter(s[j + 1])) return std::string_view::npos;
  std::size_t end = j + 1;
  while (end < s.size() && is_ascii_letter(s[end])) ++end;
  const auto word = s.substr(j + 1, end - j - 1);
  bool removed = false;
  for (auto d : kRemovedDestinations) removed = removed || d == word;
  if (!removed) return std::string_view::npos;
  std::size_t depth = 0;
  for (std::size_t k = open; k < s.size(); ++k) {
    if (s[k] == '\\') {
      if (const auto payload_end = bin_payload_end(s, k); payload_end != std::string_view::npos) {
        k = payload_end - 1;
        continue;
      }
      ++k;
    } else if (s[k] == '{') {
      ++depth;
    } else if (s[k] == '}' && --depth == 0) {
      return k + 1;
    }
  }
  return s.size();
}

std::uint32_t read_six_digits(std::string_view s, std::size_t& i) {
  std::uint32_t value = 0;
  std::size_t counted = 0;
  while (i < s.size() && is_ascii_digit(s[i])) {
    if (counted < 6) {
      value = value * 10 + static_cast<std::uint32_t>(s[i] - '0');
      ++counted;
    }
    ++i;
  }
  return value;
}

std::size_t unicode_fallback_end(std::string_view s, std::size_t j, std::uint32_t count) {
  const std::size_t n = s.size();
  for (std::uint32_t left = count; left > 0 && j < n; --left) {
    if (s[j] == '\\') {
      if (j + 2 < n && s[j + 1] == '\'') {
        std::size_t k = j + 2;
        k += char_length(s, k);
        if (k < n) k += char_length(s, k);
        j = k;
        continue;
      }
      break;
    }
    if (s[j] == '{' || s[j] == '}') break;
    j += char_length(s, j);
  }
  return j;
}

}  // namespace qc::readers::rtf_rules
