// The RTF conversion as it stood when it made two full passes (the rewrite, then the reader over
// its output). The shipped conversion must give the same bytes for every input; the differential
// test compares the two over the corpus and generated odd inputs.
#include "readers/rtf_oracle.h"

#include "common/unicode_text.h"
#include "common/utf8.h"
#include "readers/code_pages.h"
#include "readers/scrivener_markup.h"
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <exception>
#include <iterator>
#include <map>
#include <vector>

namespace qc::readers::oracle {
namespace reader_impl {

namespace {

constexpr bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Destinations whose text is not the document's: header tables, document information, notes,
// pictures and objects, field instructions, page furniture, index and contents entries, bookmarks,
// list-numbering definitions and drawing shapes. Every "\*" destination is dropped as well.
constexpr std::string_view kSkippedDestinations[] = {
    "aftncn", "aftnsep", "aftnsepc", "annotation", "atnauthor", "atndate", "atnid", "atnparent",
    "atnref", "author", "bkmkend", "bkmkstart", "category", "colorschememapping", "colortbl",
    "comment", "company", "datafield", "datastore", "do", "doccomm", "docvar", "expandedcolortbl",
    "falt", "filetbl", "fldinst", "fontemb", "fontfile", "fonttbl", "footer", "footerf", "footerl",
    "footerr", "footnote", "ftncn", "ftnsep", "ftnsepc", "generator", "header", "headerf", "headerl",
    "headerr", "hlinkbase", "info", "keywords", "latentstyles", "listoverridetable", "listpicture",
    "listtable", "manager", "mmathPr", "nesttableprops", "nonesttables", "nonshppict", "objdata",
    "object", "operator", "panose", "pgdsctbl", "pict", "pn", "private", "revtbl", "rsidtbl", "shp",
    "shpinst", "shprslt", "stylesheet", "subject", "tc", "tcn", "template", "themedata", "title",
    "txe", "userprops", "xe", "xmlnstbl", "NeXTGraphic"};

// Control words that stand for one character. Everything not listed here and not a destination
// yields no text.
struct Symbol {
  std::string_view word;
  std::string_view text;
};
constexpr Symbol kSymbolWords[] = {
    {"tab", "\t"},
    {"par", "\n"},
    {"line", "\n"},
    {"row", "\n"},
    {"nestrow", "\n"},
    {"sect", "\n"},
    {"page", "\n"},
    {"column", "\n"},
    {"cell", "|"},
    {"nestcell", "|"},
    {"emdash", "\xE2\x80\x94"},     // U+2014
    {"endash", "\xE2\x80\x93"},     // U+2013
    {"emspace", "\xE2\x80\x83"},    // U+2003
    {"enspace", "\xE2\x80\x82"},    // U+2002
    {"qmspace", "\xE2\x80\x85"},    // U+2005
    {"bullet", "\xE2\x80\xA2"},     // U+2022
    {"lquote", "\xE2\x80\x98"},     // U+2018
    {"rquote", "\xE2\x80\x99"},     // U+2019
    {"ldblquote", "\xE2\x80\x9C"},  // U+201C
    {"rdblquote", "\xE2\x80\x9D"},  // U+201D
    {"zwj", "\xE2\x80\x8D"},        // U+200D
    {"zwnj", "\xE2\x80\x8C"},       // U+200C
    {"ltrmark", "\xE2\x80\x8E"},    // U+200E
    {"rtlmark", "\xE2\x80\x8F"},    // U+200F
    {"zwbo", "\xE2\x80\x8B"},       // U+200B
    {"zwnbo", "\xE2\x81\xA0"},      // U+2060
};

struct Group {
  bool skipped = false;          // a destination whose text is dropped
  bool hidden = false;           // \v text
  bool attachment = false;       // a Cocoa \NeXTGraphic group
  bool after_attachment = false; // the next token follows a closed attachment group
};

class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) { out_.reserve(s.size() / 2); }

  std::variant<std::string, RtfReaderError> run() {
    std::size_t i = 0;
    // A byte-order mark and white space may precede the header; anything else is not RTF.
    if (s_.substr(0, 3) == "\xEF\xBB\xBF") i = 3;
    while (i < s_.size() && (s_[i] == ' ' || s_[i] == '\t' || s_[i] == '\r' || s_[i] == '\n')) ++i;
    if (s_.substr(i, 5) != "{\\rtf") return RtfReaderError{"the document does not begin with {\\rtf"};
    groups_.reserve(64);
    while (i < s_.size()) {
      const char c = s_[i];
      if (c == '{') {
        if (groups_.size() == kMaxRtfGroupDepth) {
          return RtfReaderError{"groups are nested deeper than " + std::to_string(kMaxRtfGroupDepth) + " levels"};
        }
        clear_after_attachment();
        groups_.push_back(groups_.empty() ? Group{} : inherit(groups_.back()));
        ++i;
      } else if (c == '}') {
        const bool attachment = groups_.back().attachment;
        groups_.pop_back();
        ++i;
        if (groups_.empty()) break;  // the document's own group is closed; what follows is not read
        groups_.back().after_attachment = attachment;
      } else if (c == '\\') {
        clear_after_attachment();
        i = control(i);
      } else if (c == '\r' || c == '\n') {
        ++i;
      } else {
        i = text_run(i);
      }
    }
    return std::move(out_);
  }

 private:
  static Group inherit(const Group& parent) {
    Group g;
    g.skipped = parent.skipped;
    g.hidden = parent.hidden;
    return g;
  }

  bool emitting() const { return !groups_.back().skipped && !groups_.back().hidden; }
  void emit(std::string_view t) {
    if (emitting()) out_.append(t);
  }
  void clear_after_attachment() {
    if (!groups_.empty()) groups_.back().after_attachment = false;
  }

  std::size_t text_run(std::size_t i) {
    std::size_t end = i;
    while (end < s_.size() && s_[end] != '{' && s_[end] != '}' && s_[end] != '\\' && s_[end] != '\r' &&
           s_[end] != '\n') {
      ++end;
    }
    std::string_view run = s_.substr(i, end - i);
    // Cocoa writes an attachment as {{\NeXTGraphic name ...}<U+00AC>}: the sign stands for the
    // picture and is no more text than the file name is.
    if (groups_.back().after_attachment && run.substr(0, 2) == "\xC2\xAC") run.remove_prefix(2);
    groups_.back().after_attachment = false;
    emit(run);
    return end;
  }

  std::size_t control(std::size_t i) {
    const std::size_t n = s_.size();
    if (i + 1 >= n) return n;
    const char d = s_[i + 1];
    // A backslash before a character beyond ASCII is no control symbol of the format; the
    // character is text (and stays whole).
    if (static_cast<unsigned char>(d) >= 0x80) return i + 1;
    if (!is_letter(d)) {
      switch (d) {
        case '\\': emit("\\"); break;
        case '{': emit("{"); break;
        case '}': emit("}"); break;
        case '\n':
        case '\r': emit("\n"); break;
        case '~': emit("\xC2\xA0"); break;  // non-breaking space, U+00A0
        case '_': emit("\xE2\x80\x91"); break;  // non-breaking hyphen, U+2011
        case '*': groups_.back().skipped = true; break;
        default: break;  // \- optional hyphen, \| \: and the rest: no text. A \' that reaches here
                         // is one the pre-pass could not read; what follows it is text.
      }
      return i + 2;
    }
    std::size_t j = i + 1;
    while (j < n && is_letter(s_[j])) ++j;
    const std::string_view word = s_.substr(i + 1, j - i - 1);
    bool has_param = false;
    std::int64_t param = 0;
    bool negative = false;
    if (j + 1 < n && s_[j] == '-' && is_digit(s_[j + 1])) {
      negative = true;
      ++j;
    }
    while (j < n && is_digit(s_[j])) {
      has_param = true;
      param = std::min<std::int64_t>(param * 10 + (s_[j] - '0'), INT64_C(1) << 40);
      ++j;
    }
    if (negative) param = -param;
    if (j < n && s_[j] == ' ') ++j;
    return apply(word, has_param, param, j);
  }

  std::size_t apply(std::string_view word, bool has_param, std::int64_t param, std::size_t next) {
    Group& g = groups_.back();
    if (word == "bin") {
      // Binary data: skipped by count, whatever bytes it holds, then to the end of a character
      // that the count cut, so the text stays UTF-8.
      std::size_t end = next + static_cast<std::size_t>(std::clamp<std::int64_t>(
                                   has_param ? param : 0, 0, static_cast<std::int64_t>(s_.size() - next)));
      while (end < s_.size() && (static_cast<unsigned char>(s_[end]) & 0xC0) == 0x80) ++end;
      return end;
    }
    if (word == "v") {
      g.hidden = !(has_param && param == 0);
      return next;
    }
    if (word == "plain") {
      g.hidden = false;
      return next;
    }
    if (word == "NeXTGraphic") g.attachment = true;
    if (std::find(std::begin(kSkippedDestinations), std::end(kSkippedDestinations), word) !=
        std::end(kSkippedDestinations)) {
      g.skipped = true;
      return next;
    }
    for (const auto& symbol : kSymbolWords) {
      if (symbol.word == word) {
        emit(symbol.text);
        break;
      }
    }
    return next;
  }

  std::string_view s_;
  std::string out_;
  std::vector<Group> groups_;
};

}  // namespace

}  // namespace reader_impl

std::variant<std::string, RtfReaderError> read_rtf_plain_text(std::string_view rtf) {
  return reader_impl::Reader(rtf).run();
}

}  // namespace qc::readers::oracle

namespace qc::readers::oracle {

namespace {

constexpr bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the UTF-8 character that starts at `i` (1 for a stray byte), never past the end.
std::size_t char_length(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  std::size_t n = c < 0xC0 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  std::size_t k = 1;
  while (k < n && i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80) ++k;
  return k;
}

// Groups that hold no text of the document and that the pre-pass removes whole.
constexpr std::array<std::string_view, 9> kRemovedDestinations = {
    "pict", "atnid", "atnref", "object", "atndate", "footnote", "atnauthor", "atnparent", "annotation"};

// The rewritten text, with a running note of whether it ends in a control word (a backslash that
// is the last of an odd run of backslashes, letters, then digits and hyphens). Raw line ends
// consult it on every occurrence, so it is kept as the text grows rather than found by looking
// back, which a long run of letters would make quadratic.
class Rewritten {
 public:
  explicit Rewritten(std::size_t reserve) { text_.reserve(reserve); }

  void put(char c) {
    text_.push_back(c);
    track(c);
  }
  void track(char c) {
    if (c == '\\') {
      backslashes_ = last_was_backslash_ ? backslashes_ + 1 : 1;
      last_was_backslash_ = true;
      state_ = State::None;
      return;
    }
    const bool after_backslash = last_was_backslash_;
    last_was_backslash_ = false;
    if (is_ascii_letter(c)) {
      if (after_backslash) {
        state_ = State::Letters;
        odd_ = backslashes_ % 2 == 1;
      } else if (state_ != State::Letters) {
        state_ = State::None;
      }
    } else if (is_ascii_digit(c) || c == '-') {
      state_ = (state_ == State::Letters || state_ == State::Parameter) ? State::Parameter : State::None;
    } else {
      state_ = State::None;
    }
  }
  void put(std::string_view s) {
    for (char c : s) put(c);
  }
  // A run without backslashes: appended at once. Only the part after its last character that
  // can end no control word (anything but letters, digits and hyphens) can change the note.
  void put_run(std::string_view run) {
    text_.append(run);
    std::size_t tail = 0;
    for (std::size_t k = run.size(); k > 0; --k) {
      const char c = run[k - 1];
      if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '-') {
        tail = k;
        state_ = State::None;
        last_was_backslash_ = false;
        break;
      }
    }
    for (std::size_t k = tail; k < run.size(); ++k) track(run[k]);
  }
  bool ends_with_control_word() const { return state_ != State::None && odd_; }
  std::string take() { return std::move(text_); }

 private:
  enum class State { None, Letters, Parameter };
  std::string text_;
  State state_ = State::None;
  bool last_was_backslash_ = false;
  std::size_t backslashes_ = 0;
  bool odd_ = false;
};

void push_literal(Rewritten& out, char32_t c) {
  if (c == '\\' || c == '{' || c == '}') {
    out.put('\\');
    out.put(static_cast<char>(c));
    return;
  }
  std::string utf8;
  utf8_append(utf8, c);
  out.put(utf8);
}

// The code page that "\ansicpg" declares: 1252 when there is none or it does not read.
std::uint32_t declared_code_page(std::string_view rtf) {
  const auto at = rtf.find("\\ansicpg");
  if (at == std::string_view::npos) return 1252;
  const char* first = rtf.data() + at + 8;
  const char* last = first;
  while (last < rtf.data() + rtf.size() && is_ascii_digit(*last)) ++last;
  std::uint32_t value = 0;
  const auto [ptr, ec] = std::from_chars(first, last, value);
  if (first == last || ec != std::errc{} || ptr != last) return 1252;
  return value;
}

constexpr std::uint32_t kAnsiCharsetCodePage = 1252;  // \fcharset0; no other charset maps to 1252

// The Windows code page a font's \fcharset stands for, when it names one we decode.
std::optional<std::uint32_t> charset_code_page(std::uint32_t charset) {
  switch (charset) {
    case 0: return kAnsiCharsetCodePage;
    case 161: return 1253;
    case 162: return 1254;
    case 163: return 1258;
    case 177: return 1255;
    case 178: return 1256;
    case 186: return 1257;
    case 204: return 1251;
    case 238: return 1250;
    default: return std::nullopt;
  }
}

// Reads the digits at `i` (at most nine count) and moves `i` past them; nullopt when none.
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

// Word and WordPad declare \ansicpg1252 and set Central European or Cyrillic text in a font
// whose \fcharset names the code page its bytes are in. This is the font table's answer per font
// number, for the fonts whose charset we decode, and the default font of "\deffN".
struct FontCodePages {
  std::map<std::uint32_t, std::uint32_t> by_font;
  std::optional<std::uint32_t> default_font;
};

FontCodePages read_font_code_pages(std::string_view rtf) {
  FontCodePages fonts;
  for (std::size_t at = rtf.find("\\deff"); at != std::string_view::npos; at = rtf.find("\\deff", at + 1)) {
    std::size_t j = at + 5;
    if (auto number = read_number(rtf, j)) {
      fonts.default_font = number;
      break;
    }
  }
  const auto table = rtf.find("{\\fonttbl");
  if (table == std::string_view::npos) return fonts;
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
          if (auto page = charset_code_page(*charset)) fonts.by_font[*font] = *page;
        }
      }
      k = j > k + 1 ? j - 1 : k + 1;  // a control symbol hides the character after it
    }
  }
  return fonts;
}

// At a "{": the position after the group when it opens one of the removed destinations
// (after spaces, an optional "\*" and more spaces), else npos. Braces are counted with every
// backslash hiding the character after it; an unclosed group runs to the end of the input.
// Where the binary payload of a "\binN" control word at `backslash` ends: N bytes of the document
// as written after the word and its delimiting space (never past the end, and on to the end of a
// character the count cut, so what follows stays UTF-8); npos when no \bin word stands there. The
// payload may hold braces and backslashes, so it must be stepped over before anything else
// looks at those bytes.
std::size_t bin_payload_end(std::string_view s, std::size_t backslash) {
  if (s.substr(backslash, 4) != "\\bin") return std::string_view::npos;
  std::size_t j = backslash + 4;
  if (j < s.size() && is_ascii_letter(s[j])) return std::string_view::npos;  // another word
  std::uint64_t count = 0;
  while (j < s.size() && is_ascii_digit(s[j])) {
    count = std::min<std::uint64_t>(count * 10 + static_cast<std::uint64_t>(s[j] - '0'), s.size());
    ++j;
  }
  if (j < s.size() && s[j] == ' ') ++j;
  std::size_t end = j + static_cast<std::size_t>(std::min<std::uint64_t>(count, s.size() - j));
  while (end < s.size() && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) ++end;
  return end;
}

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

// Reads a run of digits from `i`; only the first six count. Returns the value and moves `i` past
// every digit.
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

}  // namespace

RtfPrepass rewrite_rtf_for_reader(std::string_view in) {
  RtfPrepass result;
  const std::uint32_t code_page = declared_code_page(in);
  const bool decodable = is_windows_code_page(code_page);
  if (!decodable) result.unsupported_code_page = code_page;

  FontCodePages fonts = read_font_code_pages(in);
  // \fcharset0 is "ANSI", which means the document's own code page, not windows-1252 as such:
  // where that code page has no decoder (Mac Roman, say), guessing 1252 would turn its bytes into
  // the wrong letters, so they are dropped with the warning like the document's other bytes.
  if (!decodable) std::erase_if(fonts.by_font, [](const auto& font) { return font.second == kAnsiCharsetCodePage; });
  // The code page of the current font, per open group; nullopt is the document's own.
  const auto font_code_page = [&fonts](std::optional<std::uint32_t> font) -> std::optional<std::uint32_t> {
    if (!font) return std::nullopt;
    const auto it = fonts.by_font.find(*font);
    if (it == fonts.by_font.end()) return std::nullopt;
    return it->second;
  };
  std::vector<std::optional<std::uint32_t>> group_code_pages{font_code_page(fonts.default_font)};

  Rewritten out(in.size());
  const std::size_t n = in.size();
  std::uint32_t skip_count = 1;
  // A high surrogate of a \uN pair waits for its low half. Anything written, any escape and any
  // control word drop it; "{", raw line ends, removed groups and \ucN do not.
  std::optional<char32_t> held_high;

  std::size_t i = 0;
  while (i < n) {
    const char c = in[i];
    if (c == '\r' || c == '\n') {
      if (out.ends_with_control_word()) out.put(' ');
      ++i;
      continue;
    }
    if (c == '{') {
      const auto end = removed_group_end(in, i);
      if (end != std::string_view::npos) {
        i = end;
      } else {
        out.put('{');
        group_code_pages.push_back(group_code_pages.back());
        ++i;
      }
      continue;
    }
    if (c == '}' && group_code_pages.size() > 1) group_code_pages.pop_back();
    if (c != '\\') {
      held_high.reset();
      std::size_t end = i + 1;
      while (end < n && in[end] != '\\' && in[end] != '{' && in[end] != '}' && in[end] != '\r' &&
             in[end] != '\n') {
        ++end;
      }
      out.put_run(in.substr(i, end - i));
      i = end;
      continue;
    }
    const auto pending_high = held_high;
    held_high.reset();
    if (i + 1 == n) {
      out.put('\\');
      ++i;
      continue;
    }
    const char d = in[i + 1];
    if (d == '\\' || d == '{' || d == '}' || d == '\r' || d == '\n') {
      out.put(c);
      out.put(d);
      i += 2;
      continue;
    }
    if (d == '\'' && i + 3 < n) {
      // The standard unsigned parse of two characters: two hex digits, or "+" and one.
      int value = -1;
      const int h1 = hex_value(in[i + 2]), h2 = hex_value(in[i + 3]);
      if (h1 >= 0 && h2 >= 0) {
        value = h1 * 16 + h2;
      } else if (in[i + 2] == '+' && h2 >= 0) {
        value = h2;
      }
      if (value < 0) {
        out.put('\\');
        ++i;
        continue;
      }
      i += 4;
      const auto byte = static_cast<unsigned char>(value);
      if (byte < 0x80) {
        push_literal(out, byte);
      } else if (const auto page = group_code_pages.back(); page || decodable) {
        const auto decoded = decode_windows_byte(page.value_or(code_page), byte);
        if (decoded && !(*decoded >= 0x80 && *decoded <= 0x9F)) push_literal(out, *decoded);
      }
      continue;
    }
    if (d == 'u' && i + 3 < n && in[i + 2] == 'c' && is_ascii_digit(in[i + 3])) {
      std::size_t j = i + 3;
      skip_count = read_six_digits(in, j);
      if (j < n && in[j] == ' ') ++j;
      i = j;
      held_high = pending_high;
      continue;
    }
    if (d == 'u' && i + 2 < n &&
        (is_ascii_digit(in[i + 2]) || (in[i + 2] == '-' && i + 3 < n && is_ascii_digit(in[i + 3])))) {
      const bool negative = in[i + 2] == '-';
      std::size_t j = i + (negative ? 3 : 2);
      const std::int64_t digits = read_six_digits(in, j);
      const std::int64_t value = negative ? 65536 - digits : digits;
      if (j < n && in[j] == ' ') ++j;
      // The fallback that readers without Unicode show: \ucN characters, each a character or a
      // \'hh escape. A brace or a control word ends it early, as it ends the fallback's group.
      for (std::uint32_t left = skip_count; left > 0 && j < n; --left) {
        if (in[j] == '\\') {
          if (j + 2 < n && in[j + 1] == '\'') {
            std::size_t k = j + 2;
            k += char_length(in, k);
            if (k < n) k += char_length(in, k);
            j = k;
            continue;
          }
          break;
        }
        if (in[j] == '{' || in[j] == '}') break;
        j += char_length(in, j);
      }
      i = j;
      if (value >= 0xD800 && value <= 0xDBFF) {
        held_high = static_cast<char32_t>(value);
      } else if (value >= 0xDC00 && value <= 0xDFFF) {
        if (pending_high) {
          push_literal(out, 0x10000 + ((*pending_high - 0xD800) << 10) + (static_cast<char32_t>(value) - 0xDC00));
        }
      } else if (value >= 0 && value <= 0x10FFFF) {
        push_literal(out, static_cast<char32_t>(value));
      }
      continue;
    }
    if (const auto payload_end = bin_payload_end(in, i); payload_end != std::string_view::npos) {
      // Binary data is no text: dropped here, counted in the document's own bytes.
      i = payload_end;
      continue;
    }
    if (is_ascii_letter(d)) {
      std::size_t j = i + 1;
      while (j < n && is_ascii_letter(in[j])) ++j;
      const auto word = in.substr(i + 1, j - i - 1);
      if (word == "f" || word == "plain") {
        std::size_t k = j;
        const auto number = read_number(in, k);
        if (word == "plain") {
          group_code_pages.back() = font_code_page(fonts.default_font);
        } else if (number) {
          group_code_pages.back() = font_code_page(number);
        }
      }
      if (word == "par" || word == "row" || word == "line" || word == "cell") {
        if (word == "cell") {
          out.put('|');
        } else {
          out.put('\\');
          out.put('\n');
        }
        if (j < n && in[j] == ' ') ++j;
        i = j;
        continue;
      }
    }
    out.put('\\');
    ++i;
  }
  result.rewritten = out.take();
  return result;
}

RtfResult rtf_to_text(std::string_view rtf) {
  if (trim_unicode_white_space(rtf).empty()) return RtfText{};
  try {
    RtfPrepass pre = rewrite_rtf_for_reader(rtf);
    auto read = read_rtf_plain_text(pre.rewritten);
    if (auto* error = std::get_if<RtfReaderError>(&read)) return RtfError{"RTF parse error: " + error->description};
    std::string& text = std::get<std::string>(read);
    if (text.find('\r') != std::string::npos) {  // "\r\n" and a lone "\r" become "\n", in place
      std::size_t w = 0;
      for (std::size_t k = 0; k < text.size(); ++k) {
        if (text[k] == '\r') {
          text[w++] = '\n';
          if (k + 1 < text.size() && text[k + 1] == '\n') ++k;
        } else {
          text[w++] = text[k];
        }
      }
      text.resize(w);
    }
    text = without_scrivener_markup(text);
    const std::string_view trimmed = trim_unicode_white_space(text);
    const std::size_t head = static_cast<std::size_t>(trimmed.data() - text.data());
    text.resize(head + trimmed.size());
    text.erase(0, head);
    RtfText result;
    result.text = std::move(text);
    if (pre.unsupported_code_page) {
      result.unsupported_code_page = pre.unsupported_code_page;
      result.warnings.push_back("RTF declares code page " + std::to_string(*pre.unsupported_code_page) +
                                ", which this extractor cannot decode; bytes above 0x7F were dropped rather "
                                "than guessed at");
    }
    return result;
  } catch (const std::exception&) {
    // The reader gave up in a way it did not foresee (most likely memory). That is a fault of
    // this document only; nothing process-wide is touched, so other conversions go on.
    return RtfError{"RTF parse error: parser panicked on malformed input"};
  }
}

}  // namespace qc::readers::oracle
