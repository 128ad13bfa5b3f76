#include "readers/rtf.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/large_buffers.h"
#include "common/unicode_text.h"
#include "common/utf8.h"
#include "readers/code_pages.h"
#include "readers/rtf_fast_path.h"
#include "readers/rtf_reader.h"
#include "readers/rtf_rules.h"
#include "readers/scrivener_markup.h"

namespace qc::readers {

namespace {

using namespace rtf_rules;

// The bytes that can stand in a control word after its backslash (letters, then a parameter of
// digits with a leading hyphen), by table: the rewrite asks this of nearly every run it passes on.
constexpr auto kControlWordBytes = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c)
    table[c] = is_ascii_letter(static_cast<char>(c)) || is_ascii_digit(static_cast<char>(c)) || c == '-';
  return table;
}();
constexpr bool is_control_word_byte(char c) { return kControlWordBytes[static_cast<unsigned char>(c)]; }

// The rewritten text goes to a sink as it is written (the reader, or a string for the rewrite on
// its own), with a running note of whether it ends in a control word (a backslash that is the
// last of an odd run of backslashes, letters, then digits and hyphens). Raw line ends consult it
// on every occurrence, so it is kept as the text grows rather than found by looking back, which a
// long run of letters would make quadratic.
//
// Where the rewrite removed or replaced something of the input (a seam), what it writes next
// did not follow the control word before it in the input, and must not run into it: a letter,
// or a digit after the letters or the parameter, would be read as part of the word, and a space
// as its delimiter, and that text would be lost. One space written first keeps the word apart.
// A hyphen after the word's letters is held back until the next character shows whether it
// starts a parameter (a digit follows), so that the space can still go before it.
template <class Sink>
class Rewritten {
 public:
  explicit Rewritten(Sink& sink) : sink_(sink) {}

  // What is written next stands where the input had something else.
  void seam() { seam_ = true; }

  void put(char c) {
    const bool at_seam = settle(c);
    if (c == '-' && state_ == State::Letters && odd_) {
      hold_hyphen(at_seam);
      return;
    }
    sink_.put(c);
    track(c);
  }
  // The space that keeps a control word apart where a raw line end stood: it is the word's
  // delimiter, never text.
  void put_delimiter() {
    release_hyphen();
    seam_ = false;
    sink_.put(' ');
    track(' ');
  }
  // A run without backslashes, braces and line ends: passed on at once. Only the part after its
  // last character that can end no control word (anything but letters, digits and hyphens) can
  // change the note.
  void put_run(std::string_view run) {
    const bool at_seam = settle(run.front(), run.size() > 1 ? run[1] : '\0');
    const std::string_view head = run.substr(0, run.size() - 1);
    note_run(head);
    if (run.back() == '-' && state_ == State::Letters && odd_) {
      if (!head.empty()) sink_.put_run(head);
      hold_hyphen(at_seam && head.empty());
      return;
    }
    sink_.put_run(run);
    track(run.back());
  }
  // Bytes at 0x80 and above (a character beyond ASCII): they end any control word.
  void put_beyond_ascii(std::string_view bytes) {
    settle(bytes.front());
    sink_.put_run(bytes);
    state_ = State::None;
    last_was_backslash_ = false;
  }
  // The input is done: a hyphen still held is written.
  void finish() { release_hyphen(); }

  // For a writer that hands its sink a token itself (see rewrite): nothing written lately bears
  // on what is written next, so a seam changes nothing either.
  bool settled() const { return state_ == State::None && !last_was_backslash_ && !held_hyphen_; }
  // What a token written past this note leaves when it ends in a byte that ends no control word
  // and is no backslash. The backslash count matters only straight after a backslash, and
  // whether it was odd only after letters follow one, so neither is kept here.
  void wrote_settled() {
    seam_ = false;
    state_ = State::None;
    last_was_backslash_ = false;
  }
  // A control word written whole, up to the token after it: "\" after what settled() holds for,
  // then its letters and parameter.
  void wrote_open_word(bool has_param) {
    seam_ = false;
    backslashes_ = 1;
    odd_ = true;
    last_was_backslash_ = false;
    state_ = has_param ? State::Parameter : State::Letters;
  }
  // The text ends in such a word, and a backslash written next would only end it.
  bool in_open_word() const {
    return (state_ == State::Letters || state_ == State::Parameter) && odd_ && !last_was_backslash_ && !held_hyphen_;
  }
  bool ends_with_control_word() const { return state_ != State::None && odd_; }
  Sink& sink() { return sink_; }
  bool done() const { return sink_.done(); }

 private:
  // Letters: "\word"; Minus: "\word-"; Parameter: "\word12" or "\word-12"; Trail: more digits and
  // hyphens, which the reader takes as text but which still end the text in a control word.
  enum class State { None, Letters, Minus, Parameter, Trail };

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
    } else if (c == '-') {
      state_ = state_ == State::Letters ? State::Minus : state_ == State::None ? State::None : State::Trail;
    } else if (is_ascii_digit(c)) {
      state_ = (state_ == State::Letters || state_ == State::Minus || state_ == State::Parameter) ? State::Parameter
               : state_ == State::Trail                                                           ? State::Trail
                                                                                                  : State::None;
    } else {
      state_ = State::None;
    }
  }
  // A run holds no backslash, so from its first character that can end no control word on, the
  // note is None and stays None (letters, digits and hyphens after it start no word): only a run
  // made of nothing else goes on from the note before it.
  void note_run(std::string_view run) {
    for (char c : run) {
      if (!is_control_word_byte(c)) {
        state_ = State::None;
        last_was_backslash_ = false;
        return;
      }
    }
    for (char c : run) track(c);
  }
  // Before `next` is written: a held hyphen goes out, with a space before it when a digit
  // follows it at a seam; at a seam, a space goes before a character that the control word
  // would take in. `after` is the character after `next` when it is known, else NUL; a hyphen
  // whose next character is not known yet is held by the caller. Returns whether `next` stands
  // at a seam.
  bool settle(char next, char after = '\0') {
    const bool at_seam = seam_;
    seam_ = false;
    if (held_hyphen_) {
      held_hyphen_ = false;
      // Only a digit reads on from "\word-", and that is the case taken here.
      if (is_ascii_digit(next) && (hyphen_at_seam_ || at_seam)) {
        sink_.put(' ');
        state_ = State::None;
      }
      sink_.put('-');
      return at_seam;
    }
    if (at_seam && odd_ && takes_into_word(next, after)) {
      sink_.put(' ');
      state_ = State::None;
      last_was_backslash_ = false;
    }
    return at_seam;
  }
  bool takes_into_word(char c, char after) const {
    switch (state_) {
      case State::Letters:
        return is_ascii_letter(c) || is_ascii_digit(c) || c == ' ' || (c == '-' && is_ascii_digit(after));
      case State::Parameter:
        return is_ascii_digit(c) || c == ' ';
      default:
        return false;
    }
  }
  void hold_hyphen(bool at_seam) {
    held_hyphen_ = true;
    hyphen_at_seam_ = at_seam;
    track('-');
  }
  void release_hyphen() {
    if (!held_hyphen_) return;
    held_hyphen_ = false;
    sink_.put('-');
  }

  Sink& sink_;
  State state_ = State::None;
  bool last_was_backslash_ = false;
  std::size_t backslashes_ = 0;
  bool odd_ = false;
  bool seam_ = false;
  bool held_hyphen_ = false;     // written to the note, not yet to the sink
  bool hyphen_at_seam_ = false;  // the held hyphen was itself written at a seam
};

// The sink of the rewrite on its own.
struct StringSink {
  std::string& text;
  void put(char c) { text.push_back(c); }
  void put_run(std::string_view run) { text.append(run); }
  bool done() const { return false; }
};

template <class Sink>
void push_literal(Rewritten<Sink>& out, char32_t c) {
  if (c == '\\' || c == '{' || c == '}') {
    out.put('\\');
    out.put(static_cast<char>(c));
    return;
  }
  if (c < 0x80) {
    out.put(static_cast<char>(c));
    return;
  }
  // Written in place: a decoded character is the commonest piece, and where nothing waits on it,
  // it goes to the reader as text.
  char bytes[4] = {};
  const std::size_t n = utf8_beyond_ascii(c, bytes);
  if constexpr (std::is_same_v<Sink, RtfTextReader>) {
    if (out.settled() && out.sink().plain()) {
      out.sink().put_plain_char(bytes, n);
      out.wrote_settled();
      return;
    }
  }
  out.put_beyond_ascii(std::string_view(bytes, n));
}

// What the rewrite keeps from one document to the next.
struct PrepassBuffers {
  FontCodePages fonts;
  std::vector<std::optional<std::uint32_t>> group_code_pages;
};

// Code page decoding, Unicode escapes, line ends and removed destinations, written to `sink` as
// they are found. Returns the declared code page when it has no decoder.
template <class Sink>
std::optional<std::uint32_t> rewrite(std::string_view in, Sink& sink, PrepassBuffers& buffers) {
  std::optional<std::uint32_t> unsupported_code_page;
  const std::uint32_t code_page = declared_code_page(in);
  const bool decodable = is_windows_code_page(code_page);
  if (!decodable) unsupported_code_page = code_page;

  FontCodePages& fonts = buffers.fonts;
  fonts.default_font = read_default_font(in);
  read_font_table(in, fonts);
  // \fcharset0 is "ANSI", which means the document's own code page, not windows-1252 as such:
  // where that code page has no decoder (Mac Roman, say), guessing 1252 would turn its bytes into
  // the wrong letters, so they are dropped with the warning like the document's other bytes.
  if (!decodable) std::erase_if(fonts.by_font, [](const auto& font) { return font.second == kAnsiCharsetCodePage; });
  // The code page of the current font, per open group; nullopt is the document's own.
  const auto font_code_page = [&fonts](std::optional<std::uint32_t> font) { return fonts.page_of(font); };
  std::vector<std::optional<std::uint32_t>>& group_code_pages = buffers.group_code_pages;
  group_code_pages.assign(1, font_code_page(fonts.default_font));

  Rewritten<Sink> out(sink);
  // Into the reader, the commonest tokens are handed over as what they mean (a control word read
  // once, a paragraph end as its line end) rather than as bytes that the reader would read again.
  // Each shortcut is taken only where the slow way would end in the same state of both.
  constexpr bool kIntoReader = std::is_same_v<Sink, RtfTextReader>;
  const auto plain = [&] {
    if constexpr (kIntoReader) {
      return out.settled() && sink.plain();
    } else {
      return false;
    }
  };
  const std::size_t n = in.size();
  std::uint32_t skip_count = 1;
  // A high surrogate of a \uN pair waits for its low half. Anything written, any escape and any
  // control word drop it; "{", raw line ends, removed groups and \ucN do not.
  std::optional<char32_t> held_high;

  std::size_t i = 0;
  while (i < n && !out.done()) {  // once the reader has the document's last byte, the rest is not read
    const char c = in[i];
    if constexpr (kIntoReader) {
      if (!is_rtf_run_end(c) && plain()) {
        held_high.reset();
        const std::size_t end = find_rtf_run_end(in, i + 1);
        sink.put_run(in.substr(i, end - i));
        out.wrote_settled();
        i = end;
        continue;
      }
    }
    if (c == '\r' || c == '\n') {
      if (out.ends_with_control_word()) out.put_delimiter();
      ++i;
      continue;
    }
    if (c == '{') {
      const auto end = removed_group_end(in, i);
      if (end != std::string_view::npos) {
        i = end;
        out.seam();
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
      std::size_t start = i;
      if (c == '}') out.put(in[start++]);
      const std::size_t end = find_rtf_run_end(in, i + 1);
      if (end > start) out.put_run(in.substr(start, end - start));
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
    if (is_rtf_run_end(d)) {
      if constexpr (kIntoReader) {
        if (d != '\\' && plain()) {
          sink.put_plain(d == '{' ? "{" : d == '}' ? "}" : "\n");
          out.wrote_settled();
          i += 2;
          continue;
        }
      }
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
      out.seam();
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
      out.seam();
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
      // The fallback that readers without Unicode show: \ucN characters.
      j = unicode_fallback_end(in, j, skip_count);
      i = j;
      out.seam();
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
      out.seam();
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
        if (plain()) {
          if constexpr (kIntoReader) {
            sink.put_plain(word == "cell" ? "|" : "\n");
            out.wrote_settled();
          }
        } else if (word == "cell") {
          out.put('|');
        } else {
          out.put('\\');
          out.put('\n');
        }
        if (j < n && in[j] == ' ') ++j;
        i = j;
        continue;
      }
      if constexpr (kIntoReader) {
        // A word that stands whole before a byte of text, read as the reader reads it, and the
        // text after it to the next token. A word that runs into a token, the end, or a hyphen
        // goes the slow way: what follows it still decides how it ends.
        if (sink.word_open() && out.in_open_word()) {
          // The backslash of this word ends the one before it, and then nothing waits.
          sink.end_open_word();
          out.wrote_settled();
        }
        if (plain()) {
          std::size_t k = j;
          const bool negative = k + 1 < n && in[k] == '-' && is_ascii_digit(in[k + 1]);
          if (negative) ++k;
          const bool has_param = k < n && is_ascii_digit(in[k]);
          std::int64_t param = 0;
          for (; k < n && is_ascii_digit(in[k]); ++k)
            param = std::min<std::int64_t>(param * 10 + (in[k] - '0'), INT64_C(1) << 40);
          if (k < n && !is_rtf_run_end(in[k]) && in[k] != '-') {
            sink.put_word(word, negative, has_param, param);
            out.wrote_settled();
            const std::size_t end = find_rtf_run_end(in, k);
            const std::size_t text = in[k] == ' ' ? k + 1 : k;
            if (end > text) sink.put_run(in.substr(text, end - text));
            i = end;
            continue;
          }
          if (k == n || is_rtf_run_end(in[k])) {
            sink.put_open_word(word, negative, has_param, param);
            out.wrote_open_word(has_param);
            i = k;
            continue;
          }
        }
      }
    }
    out.put('\\');
    ++i;
  }
  out.finish();
  return unsupported_code_page;
}

}  // namespace

struct RtfConverter::Buffers {
  rtf_fast_path::Buffers direct;
  PrepassBuffers prepass;
  RtfTextReader reader;
  RtfTextBuffer text;  // the reader's output, before markup and white space at the ends
};

RtfConverter::RtfConverter() : buffers_(std::make_unique<Buffers>()) {}
RtfConverter::~RtfConverter() = default;
RtfConverter::RtfConverter(RtfConverter&&) noexcept = default;
RtfConverter& RtfConverter::operator=(RtfConverter&&) noexcept = default;

void push_rtf_literal_char(std::string& out, char32_t c) {
  if (c == '\\' || c == '{' || c == '}') out += '\\';
  utf8_append(out, c);
}

RtfPrepass rewrite_rtf_for_reader(std::string_view in) {
  RtfPrepass result;
  result.rewritten.reserve(in.size());
  StringSink sink{result.rewritten};
  PrepassBuffers buffers;
  result.unsupported_code_page = rewrite(in, sink, buffers);
  return result;
}

RtfResult rtf_to_text(std::string_view rtf) {
  RtfConverter converter;
  return rtf_to_text(rtf, converter);
}

namespace {

// The manuscript's text from the conversion's: without NULs (raw, "\'00" or "\u0": no character
// of a manuscript, never hashed) and Scrivener's markup, and with no white space at either end.
// The NULs go first, as markup may stand across one.
void finish_text(std::string& text, bool has_nul, bool may_hold_markup) {
  if (has_nul) {
    std::erase(text, '\0');
    may_hold_markup = find_literal(text, "Scr") != std::string_view::npos;
  }
  if (may_hold_markup) {
    const std::string unmarked = without_scrivener_markup(text);
    text.assign(trim_unicode_white_space(unmarked));
  } else {
    const std::string_view trimmed = trim_unicode_white_space(text);
    const auto first = static_cast<std::size_t>(trimmed.data() - text.data());
    text.resize(first + trimmed.size());
    text.erase(0, first);
  }
  // Room was made for as much text as the document has bytes: most of a document with pictures
  // is not text, and its text should not keep the room for them. (A Cocoa document's text is
  // most of its bytes: copying a long one to a fresh string of its own size would cost a tenth
  // of its conversion.)
  if (text.capacity() - text.size() > text.size() / 2 + 4096) text.shrink_to_fit();
}

RtfResult convert(std::string_view rtf, RtfConverter::Buffers& buffers, bool in_one_pass) {
  if (trim_unicode_white_space(rtf).empty()) return RtfText{};
  try {
    RtfText result;
    rtf_fast_path::Outcome read;
    if (in_one_pass && rtf_fast_path::convert(rtf, buffers.direct, result.text, read)) {
      finish_text(result.text, read.has_nul, read.may_hold_markup);
    } else {
      result.text = std::string();  // what the one pass wrote before it left the document
      RtfTextBuffer& buffer = buffers.text;
      buffer.reserve(rtf.size());  // the text is seldom longer than the document; reused, this is free
      buffers.reader.start(buffer);
      read.unsupported_code_page = rewrite(rtf, buffers.reader, buffers.prepass);
      if (auto done = buffers.reader.finish(); !done) return fail("RTF parse error: " + done.error());
      read.complete = buffers.reader.outer_group_closed();
      // No "\r" reaches the text: the reader drops raw line ends and writes "\n" for "\<CR>".
      const std::string_view text = buffer.view();
      reserve_large(result.text, text.size());
      result.text.assign(text);
      finish_text(result.text, text.find('\0') != std::string_view::npos,
                  find_literal(text, "Scr") != std::string_view::npos);
    }
    result.complete = read.complete;
    const auto unsupported_code_page = read.unsupported_code_page;
    if (unsupported_code_page) {
      result.unsupported_code_page = unsupported_code_page;
      result.warnings.push_back("RTF declares code page " + std::to_string(*unsupported_code_page) +
                                ", which this extractor cannot decode; bytes above 0x7F were dropped rather "
                                "than guessed at");
    }
    return result;
  } catch (const std::exception&) {
    // The reader gave up in a way it did not foresee (most likely memory). That is a fault of
    // this document only; nothing process-wide is touched, so other conversions go on.
    return fail("RTF parse error: parser panicked on malformed input");
  }
}

}  // namespace

RtfResult rtf_to_text(std::string_view rtf, RtfConverter& converter) { return convert(rtf, *converter.buffers_, true); }

RtfResult rtf_to_text_reference(std::string_view rtf) {
  RtfConverter converter;
  return convert(rtf, *converter.buffers_, false);
}

}  // namespace qc::readers
