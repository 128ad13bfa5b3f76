#include "readers/rtf_fast_path.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "common/large_buffers.h"
#include "readers/code_pages.h"
#include "readers/rtf_reader.h"

namespace qc::readers::rtf_fast_path {

using namespace rtf_rules;

struct ByteTable {
  struct Entry {
    std::array<char, 4> bytes{};  // padded for one fixed copy
    std::uint8_t length = 0;
    bool written = false;  // the rewrite writes something for it, which ends a word left open
  };
  std::array<Entry, 256> entries{};
  // Every byte from 0xA0 up writes the character of that number (Latin-1's upper half, as in
  // code page 1252), so that an escape of one can be decoded without the table.
  bool latin1_upper = false;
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
      table.latin1_upper = true;
      for (unsigned byte = 0xA0; byte <= 0xFF; ++byte) {
        const auto& e = table.entries[byte];
        table.latin1_upper = table.latin1_upper && e.length == 2 &&
                             static_cast<unsigned char>(e.bytes[0]) == (0xC0 | (byte >> 6)) &&
                             static_cast<unsigned char>(e.bytes[1]) == (0x80 | (byte & 0x3F));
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

// A character from U+0080 up as UTF-8 (as utf8_beyond_ascii writes it) in a word whose bytes in
// memory are the character's, stored with one write: bytes stored one by one and read back as a
// word wait for each store, which cost a tenth of the conversion of a Cocoa document.
struct Utf8Word {
  std::uint32_t bytes;
  std::uint32_t length;
};
constexpr Utf8Word utf8_word(char32_t c) {
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
  Utf8Word w{};
  if (c < 0x800) {
    w = {(0xC0 | (c >> 6)) | (0x80 | (c & 0x3F)) << 8, 2};
  } else if (c < 0x10000) {
    w = {(0xE0 | (c >> 12)) | (0x80 | ((c >> 6) & 0x3F)) << 8 | (0x80 | (c & 0x3F)) << 16, 3};
  } else {
    w = {(0xF0 | (c >> 18)) | (0x80 | ((c >> 12) & 0x3F)) << 8 | (0x80 | ((c >> 6) & 0x3F)) << 16 |
             (0x80 | (c & 0x3F)) << 24,
         4};
  }
  if constexpr (std::endian::native == std::endian::big) w.bytes = __builtin_bswap32(w.bytes);
  return w;
}
inline void store_word(char* to, std::uint32_t bytes) { std::memcpy(to, &bytes, 4); }

// The builds that read body text without windows (see rtf_fast_path_body.h) find these; the widest
// build defines its own in its namespace, which stand before them.
constexpr bool kEscapeWindows = false;
struct Window {};
inline void analyze(const char*, Window&) {}
inline unsigned emit(const Window&, unsigned, char*&, std::uint32_t&) { return 0; }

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

#include "readers/rtf_fast_path_body.h"

}  // namespace portable

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define QC_RTF_FAST_PATH_WIDE 1
#endif

#if defined(QC_RTF_FAST_PATH_WIDE)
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

#include "readers/rtf_fast_path_body.h"

}  // namespace wide
#pragma GCC pop_options

// The tokenizer built for machines with AVX-512 and its byte compress (VBMI2; Intel since 2019,
// AMD since 2022). The tokens that Cocoa's body text is mostly made of (accented letters as
// "caf\'e9", quotes and dashes as "\uc0\u8217 ", paragraph ends) are read 64 bytes at a time
// with no branch per token: in prose they stand at random, and a branch on where the next one
// is, or on which kind it is, was wrong about every third time, each miss costing about as
// much as a whole window.
#pragma GCC push_options
#pragma GCC target("arch=x86-64-v4,avx512vbmi,avx512vbmi2")
namespace widest {
namespace {

constexpr std::ptrdiff_t kBlock = 64;

inline __m512i load(const char* p) { return _mm512_loadu_si512(p); }
// A constant that the compiler cannot see through: it would otherwise broadcast each one again
// from a general register at every use in the window loop (two micro-operations each on the one
// port that also does every compare into a mask, on Intel's cores), where reading it from the
// stack costs a load. The windows ran about a tenth faster so.
inline __m512i opaque(__m512i v) {
  __asm__("" : "+v"(v));
  return v;
}
inline __m512i bytes_of(char c) { return opaque(_mm512_set1_epi8(c)); }

inline std::uint64_t scan_block(const char* p) {
  const __m512i v = load(p);
  return _mm512_cmpeq_epi8_mask(v, bytes_of('\\')) | _mm512_cmpeq_epi8_mask(v, bytes_of('{')) |
         _mm512_cmpeq_epi8_mask(v, bytes_of('}')) | _mm512_cmpeq_epi8_mask(v, bytes_of('\r')) |
         _mm512_cmpeq_epi8_mask(v, bytes_of('\n'));
}

inline void copy_block(const char* p, char* o) { _mm512_storeu_si512(o, load(p)); }

constexpr bool kEscapeWindows = true;

// One window of 64 bytes of body text, read once wherever in it the text goes on from: each part
// of it up to its next stop is written by emit() with no branch per token. Read in the window:
// escapes of Latin-1's upper half ("\'e9"), paragraph ends ("\<LF>"), raw line ends, and the
// characters that Cocoa writes as "\uc0\uN " with four digits; everything else stops it.
struct Window {
  __m512i bytes;    // as written, with "\n" for each paragraph end's backslash
  __m512i lead;     // C2 or C3: an escape's first byte of UTF-8, where its backslash stands
  __m512i trail;    // 0x80 | its low six bits, where its quote stands
  __m512i unicode;  // each "\uc0\uN" character's UTF-8, over its first four bytes
  std::uint64_t escapes;
  std::uint64_t units;      // "\uc0\uN" with four digits, the first not 0, and no fifth
  std::uint64_t two_bytes;  // of those, the ones below U+0800
  std::uint64_t stops;      // every other backslash, and the braces
  std::uint64_t line_ends;
  std::uint64_t spaces;
};

inline std::uint64_t mask_of(__m512i v, char c) { return _mm512_cmpeq_epi8_mask(v, bytes_of(c)); }
// Shifts of each word by a count known when built (the plain forms leave a vector undefined,
// which GCC 12 warns of).
inline __m512i words_right(__m512i v, unsigned n) { return _mm512_maskz_srli_epi32(0xFFFF, v, n); }
inline __m512i words_left(__m512i v, unsigned n) { return _mm512_maskz_slli_epi32(0xFFFF, v, n); }
inline __m512i words_of(std::uint32_t x) { return opaque(_mm512_set1_epi32(static_cast<int>(x))); }
// Three-way bitwise functions in one instruction, by their truth tables (each table is the
// function applied to the columns of a, b and c).
constexpr int kA = 0xF0, kB = 0xCC, kC = 0xAA;
constexpr int kOr3 = kA | kB | kC;
constexpr int kOrAnd = (kA | kB) & kC;
constexpr int kAndOr = (kA & kB) | kC;
template <int kTable>
inline __m512i ternary(__m512i a, __m512i b, __m512i c) {
  return _mm512_ternarylogic_epi32(a, b, c, kTable);
}

// The UTF-8 of the window's units, set over each one's first four bytes.
inline void decode_units(__m512i v, Window& w) {
  // Units stand at least eleven bytes apart, so that spreading their bits by a multiply carries
  // nothing from one into another. Their digits, packed four to a word, become numbers...
  const __m512i packed = _mm512_sub_epi8(_mm512_maskz_compress_epi8(w.units * 0x3C0, v), bytes_of('0'));
  const __m512i n =
      _mm512_madd_epi16(_mm512_maddubs_epi16(packed, opaque(_mm512_set1_epi16(0x010A))), words_of(0x00010064));
  // ...then UTF-8, two bytes below U+0800 and three from it (n is below 10,000: no bit of it
  // shifted into a byte's place reaches the next byte's, once masked)...
  const __m512i three = ternary<kOr3>(ternary<kOrAnd>(words_left(n, 2), words_left(n, 16), words_of(0x003F3F00)),
                                      words_right(n, 12), words_of(0x008080E0));
  const __m512i two =
      ternary<kOr3>(_mm512_and_si512(words_left(n, 8), words_of(0x3F00)), words_right(n, 6), words_of(0x000080C0));
  const __mmask16 below = _mm512_cmplt_epu32_mask(n, words_of(0x800));
  // ...each set back over its unit's first four bytes.
  w.unicode = _mm512_maskz_expand_epi8(w.units * 0xF, _mm512_mask_blend_epi32(below, three, two));
  w.two_bytes = _pdep_u64(below, w.units);
}

// Reads up to 66 bytes from `b`.
inline void analyze(const char* b, Window& w) {
  // Eight windows ahead: a project's documents stand apart in memory, and the machine's own
  // look-ahead starts again at each page.
  _mm_prefetch(b + 8 * kBlock, _MM_HINT_T0);
  const __m512i v = load(b), v1 = load(b + 1), v2 = load(b + 2);
  const __m512i lower = _mm512_or_si512(v, bytes_of(0x20));
  const std::uint64_t backslashes = mask_of(v, '\\');
  const std::uint64_t digits = _mm512_cmplt_epu8_mask(_mm512_sub_epi8(v, bytes_of('0')), bytes_of(10));
  const std::uint64_t a_to_f = _mm512_cmplt_epu8_mask(_mm512_sub_epi8(lower, bytes_of('a')), bytes_of(6));
  w.line_ends = mask_of(v, '\r') | mask_of(v, '\n');
  w.spaces = mask_of(v, ' ');

  // "\'" then a first digit from a to f (either case: 0xA0 and up) and any second digit. One
  // whose four bytes run past the window is a stop, read the general way.
  w.escapes =
      backslashes & (mask_of(v, '\'') >> 1) & (a_to_f >> 2) & ((a_to_f | digits) >> 3) & ((std::uint64_t{1} << 61) - 1);
  // U+00A0 to U+00FF in UTF-8: C2 or C3 (for a first digit from c), then 0x80 | the first digit's
  // low two bits and the second digit.
  const std::uint64_t c_to_f = _mm512_cmplt_epu8_mask(_mm512_sub_epi8(lower, bytes_of('c')), bytes_of(4));
  w.lead = _mm512_mask_blend_epi8(c_to_f >> 2, bytes_of(char(0xC2)), bytes_of(char(0xC3)));
  // A first digit from a to f has the low two bits of its value one above its byte's; the second
  // is its byte's low four bits, nine more for a letter.
  const __m512i first = _mm512_maskz_slli_epi16(~0u, _mm512_add_epi8(v1, bytes_of(1)), 4);
  const __m512i second_digit = ternary<kAndOr>(v2, bytes_of(0x0F), bytes_of(char(0x80)));
  const __m512i second =
      _mm512_mask_add_epi8(second_digit, _mm512_test_epi8_mask(v2, bytes_of(0x40)), second_digit, bytes_of(9));
  w.trail = ternary<kAndOr>(first, bytes_of(0x30), second);

  // "\uc0\u" and four digits, wholly inside with the byte after them; no such character is
  // ASCII (the first digit is not 0) or a surrogate half (that takes five digits).
  const std::uint64_t u = mask_of(v, 'u');
  const std::uint64_t zeros = mask_of(v, '0');
  w.units = backslashes & (u >> 1) & (mask_of(v, 'c') >> 2) & (zeros >> 3) & (backslashes >> 4) & (u >> 5) &
            ((digits & ~zeros) >> 6) & (digits >> 7) & (digits >> 8) & (digits >> 9) & ~(digits >> 10) &
            ((std::uint64_t{1} << 54) - 1);
  decode_units(v, w);
  const std::uint64_t paragraphs = backslashes & (w.line_ends >> 1);
  w.bytes = _mm512_mask_mov_epi8(v, paragraphs, bytes_of('\n'));
  w.stops = (backslashes & ~w.escapes & ~paragraphs & ~w.units & ~(w.units << 4)) | mask_of(v, '{') | mask_of(v, '}');
}

// Body text of the window from offset `from` (with nothing open and no surrogate half waiting,
// in a group whose code page is Latin-1 above 0xA0) up to its next stop, or to its end: written
// to `o`, which is moved on. Returns the stop's offset, 64 for none. Writes up to 64 bytes.
inline unsigned emit(const Window& w, unsigned from, char*& o, std::uint32_t& skip_count) {
  const std::uint64_t after = ~_bzhi_u64(~std::uint64_t{0}, from);
  // A unit that the general way began before `from` leaves its "\uN" to be read there.
  const auto stop = static_cast<unsigned>(_tzcnt_u64((w.stops | ((w.units & ~after) << 4)) & after));
  const std::uint64_t part = after & _bzhi_u64(~std::uint64_t{0}, stop);
  const std::uint64_t read = w.escapes & part;
  const std::uint64_t units = w.units & part;
  const std::uint64_t kept = part & ~((read << 2) | (read << 3) | w.line_ends | units * 0x3F8 |
                                      ((units << 10) & w.spaces) | ((units & w.two_bytes) << 2));
  __m512i text = _mm512_mask_mov_epi8(_mm512_mask_mov_epi8(w.bytes, read, w.lead), read << 1, w.trail);
  text = _mm512_mask_mov_epi8(text, units * 0xF, w.unicode);
  _mm512_storeu_si512(o, _mm512_maskz_compress_epi8(kept, text));
  o += _mm_popcnt_u64(kept);
  skip_count &= -static_cast<std::uint32_t>(units == 0);  // each unit's "\uc0", with no branch to guess
  return stop;
}

}  // namespace

#include "readers/rtf_fast_path_body.h"

}  // namespace widest
#pragma GCC pop_options
#endif

namespace {
constexpr std::size_t kStage = std::size_t{32} << 10;  // in the first level of cache, with the input
}  // namespace

char* TextSink::start(std::string& out, std::size_t expected) {
  if (!stage_) stage_ = std::make_unique_for_overwrite<char[]>(kStage + kSlack);
  limit_ = stage_.get() + kStage;
  out_ = &out;
  out.clear();
  expected_ = expected;
  nul_ = markup_ = false;
  return stage_.get();
}

char* TextSink::flush(char* o, bool last) {
  const auto n = static_cast<std::size_t>(o - stage_.get());
  const std::size_t before = out_->size();
  // A text handed over whole takes the room it needs; a longer one, as much as the document
  // has bytes, so that it is not copied as it grows.
  if (before == 0) reserve_large(*out_, last ? n : std::max(n, expected_));
  out_->append(stage_.get(), n);
  nul_ = nul_ || std::memchr(stage_.get(), 0, n) != nullptr;
  // From two bytes back, for markup that the last hand-over cut.
  if (!markup_) markup_ = find_literal(*out_, "Scr", before >= 2 ? before - 2 : 0) != std::string_view::npos;
  return stage_.get();
}

bool convert(std::string_view in, Buffers& buffers, std::string& text, Outcome& outcome, Build build) {
#if defined(QC_RTF_FAST_PATH_WIDE)
  static const int widest_here = [] {
    __builtin_cpu_init();  // a conversion may run before the run-time's own constructors have
    if (__builtin_cpu_supports("x86-64-v4") && __builtin_cpu_supports("avx512vbmi") &&
        __builtin_cpu_supports("avx512vbmi2"))
      return 2;
    return __builtin_cpu_supports("x86-64-v3") ? 1 : 0;
  }();
  if (build == Build::Best && widest_here == 2) return widest::convert(in, buffers, text, outcome);
  if (build != Build::Portable && widest_here >= 1) return wide::convert(in, buffers, text, outcome);
#else
  (void)build;
#endif
  return portable::convert(in, buffers, text, outcome);
}

}  // namespace qc::readers::rtf_fast_path
