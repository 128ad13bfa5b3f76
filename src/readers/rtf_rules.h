#pragma once
// The rules of reading RTF that the rewrite (rtf.cpp) and the one-pass conversion
// (rtf_fast_path.cpp) share, so that the two read every document alike: the escapes, the code
// pages a document declares and its fonts name, the groups removed whole, the known words.
// Internal to the readers.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace qc::readers::rtf_rules {

constexpr bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// By table: a Cocoa document holds an escape every few words.
inline constexpr auto kHexValues = [] {
  std::array<std::int8_t, 256> table{};
  for (int c = 0; c < 256; ++c) {
    table[c] = static_cast<std::int8_t>(c >= '0' && c <= '9'   ? c - '0'
                                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                               : -1);
  }
  return table;
}();
inline int hex_value(char c) { return kHexValues[static_cast<unsigned char>(c)]; }

// Length of the UTF-8 character that starts at `i` (1 for a stray byte), never past the end.
inline std::size_t char_length(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  std::size_t n = c < 0xC0 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  std::size_t k = 1;
  while (k < n && i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80) ++k;
  return k;
}

// Where `needle` (two bytes or more) first stands in `s` from `from`, or npos.
std::size_t find_literal(std::string_view s, std::string_view needle, std::size_t from = 0);

// The UTF-8 bytes of a character beyond ASCII, as utf8_append writes them (a surrogate or a
// value past U+10FFFF is U+FFFD); returns how many of the four are used.
constexpr std::size_t utf8_beyond_ascii(char32_t c, char (&bytes)[4]) {
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
  std::size_t n = 0;
  if (c < 0x800) {
    bytes[n++] = static_cast<char>(0xC0 | (c >> 6));
  } else {
    if (c < 0x10000) {
      bytes[n++] = static_cast<char>(0xE0 | (c >> 12));
    } else {
      bytes[n++] = static_cast<char>(0xF0 | (c >> 18));
      bytes[n++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    }
    bytes[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  }
  bytes[n++] = static_cast<char>(0x80 | (c & 0x3F));
  return n;
}

// The code page the document declares (see the definition for the character-set words).
std::uint32_t declared_code_page(std::string_view rtf);

inline constexpr std::uint32_t kAnsiCharsetCodePage = 1252;  // \fcharset0; no other charset maps to 1252

// Word and WordPad declare \ansicpg1252 and set Central European or Cyrillic text in a font
// whose \fcharset names the code page its bytes are in. This is the font table's answer per font
// number, for the fonts whose charset we decode, and the default font of "\deffN".
// A document has a handful of fonts: a short list, looked through, beats a tree.
struct FontCodePages {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> by_font;  // font number, code page
  std::optional<std::uint32_t> default_font;

  void set(std::uint32_t font, std::uint32_t page) {
    for (auto& entry : by_font) {
      if (entry.first == font) {
        entry.second = page;
        return;
      }
    }
    by_font.emplace_back(font, page);
  }
  std::optional<std::uint32_t> page_of(std::optional<std::uint32_t> font) const {
    if (!font) return std::nullopt;
    for (const auto& entry : by_font) {
      if (entry.first == *font) return entry.second;
    }
    return std::nullopt;
  }
};

// The font table's code pages (`by_font`); `default_font` is left as it is.
void read_font_table(std::string_view rtf, FontCodePages& fonts);
// The font of the first "\deffN" that stands anywhere in the document.
std::optional<std::uint32_t> read_default_font(std::string_view rtf);

// Reads the digits at `i` (at most nine count) and moves `i` past them; nullopt when none.
std::optional<std::uint32_t> read_number(std::string_view s, std::size_t& i);
// Reads a run of digits from `i`; only the first six count. Returns the value and moves `i` past
// every digit.
std::uint32_t read_six_digits(std::string_view s, std::size_t& i);

// Where the payload of a "\binN" word at `backslash` ends, or npos when no \bin word stands there.
std::size_t bin_payload_end(std::string_view s, std::size_t backslash);
// At a "{": the position after the group when it opens a destination removed whole, else npos.
std::size_t removed_group_end(std::string_view s, std::size_t open);
// Where the fallback of a \uN word ends, from `j` (after the word and its delimiting space):
// `count` characters, each a character or a \'hh escape. A brace or a control word ends it early,
// as it ends the fallback's group.
std::size_t unicode_fallback_end(std::string_view s, std::size_t j, std::uint32_t count);

// What a control word does to the text, when it does anything.
enum class WordKind : std::uint8_t { Skipped, Symbol };
struct KnownWord {
  std::string_view word;
  WordKind kind;
  std::string_view text;  // a symbol's character
};

// Destinations whose text is not the document's: header tables, document information, notes,
// pictures and objects, field instructions, page furniture, index and contents entries, bookmarks,
// list-numbering definitions and drawing shapes (every "\*" destination is dropped as well); and
// the control words that stand for one character. Every other word yields no text.
inline constexpr auto kKnownWords = [] {
  std::array<KnownWord, 105> words = {{
      {"aftncn", WordKind::Skipped, {}},
      {"aftnsep", WordKind::Skipped, {}},
      {"aftnsepc", WordKind::Skipped, {}},
      {"annotation", WordKind::Skipped, {}},
      {"atnauthor", WordKind::Skipped, {}},
      {"atndate", WordKind::Skipped, {}},
      {"atnid", WordKind::Skipped, {}},
      {"atnparent", WordKind::Skipped, {}},
      {"atnref", WordKind::Skipped, {}},
      {"author", WordKind::Skipped, {}},
      {"bkmkend", WordKind::Skipped, {}},
      {"bkmkstart", WordKind::Skipped, {}},
      {"category", WordKind::Skipped, {}},
      {"colorschememapping", WordKind::Skipped, {}},
      {"colortbl", WordKind::Skipped, {}},
      {"comment", WordKind::Skipped, {}},
      {"company", WordKind::Skipped, {}},
      {"datafield", WordKind::Skipped, {}},
      {"datastore", WordKind::Skipped, {}},
      {"do", WordKind::Skipped, {}},
      {"doccomm", WordKind::Skipped, {}},
      {"docvar", WordKind::Skipped, {}},
      {"expandedcolortbl", WordKind::Skipped, {}},
      {"falt", WordKind::Skipped, {}},
      {"filetbl", WordKind::Skipped, {}},
      {"fldinst", WordKind::Skipped, {}},
      {"fontemb", WordKind::Skipped, {}},
      {"fontfile", WordKind::Skipped, {}},
      {"fonttbl", WordKind::Skipped, {}},
      {"footer", WordKind::Skipped, {}},
      {"footerf", WordKind::Skipped, {}},
      {"footerl", WordKind::Skipped, {}},
      {"footerr", WordKind::Skipped, {}},
      {"footnote", WordKind::Skipped, {}},
      {"ftncn", WordKind::Skipped, {}},
      {"ftnsep", WordKind::Skipped, {}},
      {"ftnsepc", WordKind::Skipped, {}},
      {"generator", WordKind::Skipped, {}},
      {"header", WordKind::Skipped, {}},
      {"headerf", WordKind::Skipped, {}},
      {"headerl", WordKind::Skipped, {}},
      {"headerr", WordKind::Skipped, {}},
      {"hlinkbase", WordKind::Skipped, {}},
      {"info", WordKind::Skipped, {}},
      {"keywords", WordKind::Skipped, {}},
      {"latentstyles", WordKind::Skipped, {}},
      {"listoverridetable", WordKind::Skipped, {}},
      {"listpicture", WordKind::Skipped, {}},
      {"listtable", WordKind::Skipped, {}},
      {"manager", WordKind::Skipped, {}},
      {"mmathPr", WordKind::Skipped, {}},
      {"nesttableprops", WordKind::Skipped, {}},
      {"nonesttables", WordKind::Skipped, {}},
      {"nonshppict", WordKind::Skipped, {}},
      {"objdata", WordKind::Skipped, {}},
      {"object", WordKind::Skipped, {}},
      {"operator", WordKind::Skipped, {}},
      {"panose", WordKind::Skipped, {}},
      {"pgdsctbl", WordKind::Skipped, {}},
      {"pict", WordKind::Skipped, {}},
      {"pn", WordKind::Skipped, {}},
      {"private", WordKind::Skipped, {}},
      {"revtbl", WordKind::Skipped, {}},
      {"rsidtbl", WordKind::Skipped, {}},
      {"shp", WordKind::Skipped, {}},
      {"shpinst", WordKind::Skipped, {}},
      {"shprslt", WordKind::Skipped, {}},
      {"stylesheet", WordKind::Skipped, {}},
      {"subject", WordKind::Skipped, {}},
      {"tc", WordKind::Skipped, {}},
      {"tcn", WordKind::Skipped, {}},
      {"template", WordKind::Skipped, {}},
      {"themedata", WordKind::Skipped, {}},
      {"title", WordKind::Skipped, {}},
      {"txe", WordKind::Skipped, {}},
      {"userprops", WordKind::Skipped, {}},
      {"xe", WordKind::Skipped, {}},
      {"xmlnstbl", WordKind::Skipped, {}},
      {"NeXTGraphic", WordKind::Skipped, {}},
      {"tab", WordKind::Symbol, "\t"},
      {"par", WordKind::Symbol, "\n"},
      {"line", WordKind::Symbol, "\n"},
      {"row", WordKind::Symbol, "\n"},
      {"nestrow", WordKind::Symbol, "\n"},
      {"sect", WordKind::Symbol, "\n"},
      {"page", WordKind::Symbol, "\n"},
      {"column", WordKind::Symbol, "\n"},
      {"cell", WordKind::Symbol, "|"},
      {"nestcell", WordKind::Symbol, "|"},
      {"emdash", WordKind::Symbol, "\xE2\x80\x94"},     // U+2014
      {"endash", WordKind::Symbol, "\xE2\x80\x93"},     // U+2013
      {"emspace", WordKind::Symbol, "\xE2\x80\x83"},    // U+2003
      {"enspace", WordKind::Symbol, "\xE2\x80\x82"},    // U+2002
      {"qmspace", WordKind::Symbol, "\xE2\x80\x85"},    // U+2005
      {"bullet", WordKind::Symbol, "\xE2\x80\xA2"},     // U+2022
      {"lquote", WordKind::Symbol, "\xE2\x80\x98"},     // U+2018
      {"rquote", WordKind::Symbol, "\xE2\x80\x99"},     // U+2019
      {"ldblquote", WordKind::Symbol, "\xE2\x80\x9C"},  // U+201C
      {"rdblquote", WordKind::Symbol, "\xE2\x80\x9D"},  // U+201D
      {"zwj", WordKind::Symbol, "\xE2\x80\x8D"},        // U+200D
      {"zwnj", WordKind::Symbol, "\xE2\x80\x8C"},       // U+200C
      {"ltrmark", WordKind::Symbol, "\xE2\x80\x8E"},    // U+200E
      {"rtlmark", WordKind::Symbol, "\xE2\x80\x8F"},    // U+200F
      {"zwbo", WordKind::Symbol, "\xE2\x80\x8B"},       // U+200B
      {"zwnbo", WordKind::Symbol, "\xE2\x81\xA0"},      // U+2060
  }};
  std::sort(words.begin(), words.end(), [](const KnownWord& a, const KnownWord& b) { return a.word < b.word; });
  return words;
}();

inline constexpr std::size_t kLongestKnownWord = [] {
  std::size_t longest = 0;
  for (const auto& w : kKnownWords) longest = std::max(longest, w.word.size());
  return longest;
}();

}  // namespace qc::readers::rtf_rules
