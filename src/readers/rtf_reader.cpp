#include "readers/rtf_reader.h"

#include <algorithm>
#include <iterator>
#include <cstdint>
#include <vector>

namespace qc::readers {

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

std::variant<std::string, RtfReaderError> read_rtf_plain_text(std::string_view rtf) { return Reader(rtf).run(); }

}  // namespace qc::readers
