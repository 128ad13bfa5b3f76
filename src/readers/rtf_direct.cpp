#include "readers/rtf_direct.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "readers/code_pages.h"
#include "readers/rtf_reader.h"

namespace qc::readers::rtf_direct {

using namespace rtf_rules;

struct ByteTable {
  struct Entry {
    std::array<char, 4> bytes{};  // padded for one fixed copy
    std::uint8_t length = 0;
    bool written = false;  // the rewrite writes something for it, which ends a word left open
  };
  std::array<Entry, 256> entries{};
};

namespace {

constexpr std::size_t kCodePages = kLastWindowsCodePage - kFirstWindowsCodePage + 1;

// What each byte of an \'hh escape writes, per code page and for a document whose code page has
// no decoder (the last table): ASCII as itself (a raw line end being nothing to the reader), and
// the upper half as UTF-8, the bytes a code page leaves unmapped or decodes to C1 controls
// removed.
const std::array<ByteTable, kCodePages + 1>& byte_tables() {
  static const auto tables = [] {
    std::array<ByteTable, kCodePages + 1> t{};
    for (std::size_t k = 0; k <= kCodePages; ++k) {
      ByteTable& table = t[k];
      for (unsigned byte = 0; byte < 0x80; ++byte) {
        auto& e = table.entries[byte];
        e.bytes[0] = static_cast<char>(byte);
        e.length = byte == '\r' || byte == '\n' ? 0 : 1;
        e.written = true;
      }
      if (k == kCodePages) continue;
      const auto page = static_cast<std::uint32_t>(kFirstWindowsCodePage + k);
      for (unsigned byte = 0x80; byte <= 0xFF; ++byte) {
        const auto decoded = decode_windows_byte(page, static_cast<unsigned char>(byte));
        // Every upper half maps to U+00A0 and above or to C1 controls: nothing lands in ASCII,
        // whose characters the rewrite would write differently.
        if (!decoded || *decoded < 0xA0) continue;
        auto& e = table.entries[byte];
        char bytes[4] = {};
        e.length = static_cast<std::uint8_t>(utf8_beyond_ascii(*decoded, bytes));
        std::memcpy(e.bytes.data(), bytes, 4);
        e.written = true;
      }
    }
    return t;
  }();
  return tables;
}

// The two hex digits of an escape by table, each 0x100 where the byte is no hex digit, so that
// one compare tells a whole escape from the rest.
constexpr auto kHexHigh = [] {
  std::array<std::uint16_t, 256> table{};
  for (int c = 0; c < 256; ++c) table[c] = kHexValues[c] < 0 ? 0x100 : static_cast<std::uint16_t>(kHexValues[c] * 16);
  return table;
}();
constexpr auto kHexLow = [] {
  std::array<std::uint16_t, 256> table{};
  for (int c = 0; c < 256; ++c) table[c] = kHexValues[c] < 0 ? 0x100 : static_cast<std::uint16_t>(kHexValues[c]);
  return table;
}();

// What the byte after a backslash makes of it.
enum class AfterBackslash : std::uint8_t { Nothing, Letter, Quote, Literal, LineEnd, Tilde, Underscore, Star, Beyond };
constexpr auto kAfterBackslash = [] {
  std::array<AfterBackslash, 256> table{};
  for (int c = 0; c < 256; ++c) {
    AfterBackslash& a = table[c];
    if (is_ascii_letter(static_cast<char>(c))) {
      a = AfterBackslash::Letter;
    } else if (c >= 0x80) {
      a = AfterBackslash::Beyond;
    }
  }
  table['\''] = AfterBackslash::Quote;
  table['\\'] = table['{'] = table['}'] = AfterBackslash::Literal;
  table['\r'] = table['\n'] = AfterBackslash::LineEnd;
  table['~'] = AfterBackslash::Tilde;
  table['_'] = AfterBackslash::Underscore;
  table['*'] = AfterBackslash::Star;
  return table;
}();

constexpr auto kLetters = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c) table[c] = is_ascii_letter(static_cast<char>(c));
  return table;
}();
constexpr bool letter(char c) { return kLetters[static_cast<unsigned char>(c)]; }

// What a control word does, as the rewrite and the reader together apply it.
enum class Action : std::uint8_t { None, Skip, Symbol, LineEnd, Cell, Font, Plain, Hidden, Leave };

struct ActionWord {
  std::string_view word;
  Action action;
  std::array<char, 4> text;  // a symbol's character, padded for one fixed copy
  std::uint8_t text_length;
};

constexpr auto kActionWords = [] {
  std::array<ActionWord, kKnownWords.size() + 4> words{};
  std::size_t n = 0;
  for (const KnownWord& known : kKnownWords) {
    ActionWord& w = words[n++];
    w.word = known.word;
    if (known.word == "par" || known.word == "row" || known.word == "line") {
      w.action = Action::LineEnd;  // the rewrite's own: no parameter, one space taken
    } else if (known.word == "cell") {
      w.action = Action::Cell;
    } else if (known.word == "NeXTGraphic") {
      w.action = Action::Leave;  // the attachment sign after its group is the reader's rule
    } else if (known.kind == WordKind::Skipped) {
      w.action = Action::Skip;
    } else {
      w.action = Action::Symbol;
      for (std::size_t k = 0; k < known.text.size(); ++k) w.text[k] = known.text[k];
      w.text_length = static_cast<std::uint8_t>(known.text.size());
    }
  }
  words[n++] = {"f", Action::Font, {}, 0};
  words[n++] = {"plain", Action::Plain, {}, 0};
  words[n++] = {"v", Action::Hidden, {}, 0};
  words[n++] = {"bin", Action::Leave, {}, 0};  // its payload is counted in bytes of the input
  // By first letter and length, so that the words of one shape stand together.
  std::sort(words.begin(), words.end(), [](const ActionWord& a, const ActionWord& b) {
    if (a.word[0] != b.word[0]) return a.word[0] < b.word[0];
    if (a.word.size() != b.word.size()) return a.word.size() < b.word.size();
    return a.word < b.word;
  });
  return words;
}();

// The action words by first letter and length: most words of a document (\f0, \fs24, \cf0, \i)
// have a shape that no action word has, and the look-up ends at the table.
struct Bucket {
  std::uint8_t first = 0;
  std::uint8_t count = 0;
};
constexpr std::size_t kLongestActionWord = [] {
  std::size_t longest = 0;
  for (const auto& w : kActionWords) longest = std::max(longest, w.word.size());
  return longest;
}();
constexpr auto kBuckets = [] {
  std::array<std::array<Bucket, kLongestActionWord + 1>, 128> buckets{};
  for (std::size_t k = 0; k < kActionWords.size(); ++k) {
    const auto& w = kActionWords[k];
    Bucket& b = buckets[static_cast<unsigned char>(w.word[0])][w.word.size()];
    if (b.count == 0) b.first = static_cast<std::uint8_t>(k);
    ++b.count;
  }
  return buckets;
}();
static_assert(kActionWords.size() < 256);

const ActionWord* find_action(const char* letters, std::size_t length) {
  if (length > kLongestActionWord) return nullptr;
  const Bucket b = kBuckets[static_cast<unsigned char>(letters[0])][length];
  for (std::size_t k = b.first; k < std::size_t{b.first} + b.count; ++k) {
    const char* const word = kActionWords[k].word.data();
    std::size_t i = 0;
    while (i < length && word[i] == letters[i]) ++i;
    if (i == length) return &kActionWords[k];
  }
  return nullptr;
}

// Whether the group opening at `brace` may be one that the rewrite removes whole: one of its
// words comes first ("pict", "atn...", "annotation", "object", "footnote"), or a space or "\*"
// that the look of removed_group_end steps over. Most groups open with a word of another shape.
bool may_be_removed(const char* brace, const char* end) {
  if (end - brace < 4 || brace[1] != '\\') return true;
  const char a = brace[2], b = brace[3];
  return (a == 'p' && b == 'i') || (a == 'a' && (b == 't' || b == 'n')) || (a == 'o' && b == 'b') ||
         (a == 'f' && b == 'o') || a == '*';
}

constexpr bool run_end(char c) { return is_rtf_run_end(c); }

}  // namespace

// The tokenizer where the machine has nothing we build for: markup looked for with SSE2 (every
// x86-64 has it), or byte by byte elsewhere.
namespace portable {
namespace {

#if defined(__SSE2__)
inline std::uint32_t run_ends(__m128i v) {
  const __m128i hit = _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\\')),
                   _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('{')), _mm_cmpeq_epi8(v, _mm_set1_epi8('}')))),
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))));
  return static_cast<std::uint32_t>(_mm_movemask_epi8(hit));
}
#endif

// A block of 64 bytes holds the next token in nearly every run of body text, and often the one
// after it: a look at fewer is passed over as often as it holds one, a branch that cannot be
// guessed.
constexpr std::ptrdiff_t kBlock = 64;

inline std::uint64_t scan_block(const char* p) {
#if defined(__SSE2__)
  std::uint64_t mask = 0;
  for (int k = 0; k < kBlock; k += 16)
    mask |= std::uint64_t{run_ends(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k)))} << k;
  return mask;
#else
  std::uint64_t mask = 0;
  for (int k = 0; k < kBlock; ++k) mask |= std::uint64_t{run_end(p[k])} << k;
  return mask;
#endif
}

inline void copy_block(const char* p, char* o) { std::memcpy(o, p, kBlock); }

}  // namespace

#include "readers/rtf_direct_body.h"

}  // namespace portable

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define QC_RTF_DIRECT_WIDE 1
#endif

#if defined(QC_RTF_DIRECT_WIDE)
// The tokenizer built for x86-64-v3 (AVX2, BMI and the rest; Intel since 2013, AMD since 2015):
// one compare covers 32 bytes, and the rest of the tokenizer is built for such machines too. Only what is defined
// between the pragmas takes the instruction set; what the headers above define stays portable,
// so that no copy of an inline function that the linker may keep needs more than the baseline.
#pragma GCC push_options
#pragma GCC target("arch=x86-64-v3")
namespace wide {
namespace {

constexpr std::ptrdiff_t kBlock = 64;

inline std::uint32_t run_ends(__m256i v) {
  const __m256i hit = _mm256_or_si256(
      _mm256_or_si256(
          _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\\')),
          _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('{')), _mm256_cmpeq_epi8(v, _mm256_set1_epi8('}')))),
      _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\r')), _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n'))));
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(hit));
}

inline std::uint64_t scan_block(const char* p) {
  return run_ends(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))) |
         std::uint64_t{run_ends(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32)))} << 32;
}

inline void copy_block(const char* p, char* o) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 32), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32)));
}

}  // namespace

#include "readers/rtf_direct_body.h"

}  // namespace wide
#pragma GCC pop_options
#endif

bool convert(std::string_view in, Buffers& buffers, RtfTextBuffer& text, Outcome& outcome, Build build) {
#if defined(QC_RTF_DIRECT_WIDE)
  static const bool wide_here = [] {
    __builtin_cpu_init();  // a conversion may run before the run-time's own constructors have
    return __builtin_cpu_supports("x86-64-v3") != 0;
  }();
  if (build == Build::Best && wide_here) return wide::convert(in, buffers, text, outcome);
#else
  (void)build;
#endif
  return portable::convert(in, buffers, text, outcome);
}

}  // namespace qc::readers::rtf_direct
