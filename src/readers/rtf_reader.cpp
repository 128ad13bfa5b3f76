#include "readers/rtf_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>

#include "common/large_buffers.h"
#include "readers/rtf_rules.h"

namespace qc::readers {

namespace {

using rtf_rules::kKnownWords;
using rtf_rules::kLongestKnownWord;
using rtf_rules::KnownWord;
using rtf_rules::WordKind;

constexpr bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether any known word has this first letter and length: most words of a document (\f0, \fs24,
// \cf0, \i, \uc0) are none of them, and this tells so before the search.
constexpr auto kKnownShapes = [] {
  std::array<std::array<bool, kLongestKnownWord + 1>, 128> shapes{};
  for (const auto& w : kKnownWords) shapes[static_cast<unsigned char>(w.word[0])][w.word.size()] = true;
  return shapes;
}();

const KnownWord* find_known_word(std::string_view word) {
  if (word.empty() || word.size() > kLongestKnownWord || static_cast<unsigned char>(word[0]) >= 128 ||
      !kKnownShapes[static_cast<unsigned char>(word[0])][word.size()])
    return nullptr;
  const auto it = std::lower_bound(std::begin(kKnownWords), std::end(kKnownWords), word,
                                   [](const KnownWord& a, std::string_view b) { return a.word < b; });
  return it != std::end(kKnownWords) && it->word == word ? &*it : nullptr;
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kHeader = "{\\rtf";
constexpr std::string_view kAttachmentSign = "\xC2\xAC";  // U+00AC

}  // namespace

void RtfTextBuffer::grow(std::size_t more) {
  const std::size_t used = size();
  const std::size_t capacity = std::max(used + more, 2 * static_cast<std::size_t>(cap_end_ - data_.get()));
  auto bigger = std::make_unique_for_overwrite<char[]>(capacity);
  prefer_large_pages(bigger.get(), capacity);  // a long document's text: few faults, not thousands
  if (used > 0) std::memcpy(bigger.get(), data_.get(), used);
  data_ = std::move(bigger);
  end_ = data_.get() + used;
  cap_end_ = data_.get() + capacity;
}

void RtfTextReader::start(RtfTextBuffer& out) {
  out.clear();
  out_ = &out;
  groups_.clear();
  emitting_ = false;
  groups_.reserve(64);
  state_ = State::HeaderStart;
  outer_group_closed_ = false;
  header_.clear();
  word_.clear();
  word_too_long_ = false;
  negative_ = has_param_ = false;
  param_ = 0;
  bin_left_ = 0;
  held_lead_ = false;
  error_.clear();
}

void RtfTextReader::put(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (state_ == State::Text && !is_rtf_run_end(bytes[i])) {
      const std::size_t end = find_rtf_run_end(bytes, i);
      text_piece(bytes.substr(i, end - i));
      i = end;
    } else if (done()) {
      return;
    } else {
      step_slow(bytes[i++]);
    }
  }
}

void RtfTextReader::run_slow(std::string_view run) {
  std::size_t i = 0;
  while (i < run.size() && state_ != State::Text) {
    if (done()) return;
    if (state_ == State::Backslash) {
      if (const std::size_t next = whole_word(run, i); next != 0) {
        i = next;
        continue;
      }
    }
    step_slow(run[i++]);
  }
  if (i < run.size()) text_piece(run.substr(i));
}

// A control word that stands whole in the run from `i` (after its backslash), with the character
// that ends it, read at once: the same word, parameter and effect as byte by byte, which is what
// a word cut by the end of the piece, or a hyphen without digits after it, still takes. Returns
// where reading goes on (after a delimiting space, else at the ending character), or 0.
std::size_t RtfTextReader::whole_word(std::string_view run, std::size_t i) {
  const std::size_t n = run.size();
  std::size_t j = i;
  while (j < n && is_letter(run[j])) ++j;
  if (j == i || j == n) return 0;
  std::size_t k = j;
  const bool negative = run[k] == '-';
  if (negative) {
    if (k + 1 == n || !is_digit(run[k + 1])) return 0;
    ++k;
  }
  const bool has_param = is_digit(run[k]);
  std::int64_t param = 0;
  if (has_param) {
    param = run[k++] - '0';
    while (k < n && is_digit(run[k])) param = std::min<std::int64_t>(param * 10 + (run[k++] - '0'), INT64_C(1) << 40);
    if (k == n) return 0;
  }
  put_word(run.substr(i, j - i), negative, has_param, param);
  return run[k] == ' ' ? k + 1 : k;
}

void RtfTextReader::put_word(std::string_view letters, bool negative, bool has_param, std::int64_t param) {
  put_open_word(letters, negative, has_param, param);
  apply();
}

void RtfTextReader::put_open_word(std::string_view letters, bool negative, bool has_param, std::int64_t param) {
  word_.assign(letters.data(), std::min(letters.size(), kLongestKnownWord));
  word_too_long_ = letters.size() > kLongestKnownWord;
  negative_ = negative;
  has_param_ = has_param;
  param_ = param;
  state_ = has_param ? State::Param : State::Word;
}

// Cocoa writes an attachment as {{\NeXTGraphic name ...}<U+00AC>}: the sign stands for the
// picture and is no more text than the file name is. It is dropped where the first run of text
// after the group begins with it, however the run came in pieces.
void RtfTextReader::attachment_text(std::string_view run) {
  if (held_lead_) {
    held_lead_ = false;
    if (run[0] == kAttachmentSign[1]) {
      run.remove_prefix(1);
    } else {
      emit(kAttachmentSign.substr(0, 1));
    }
  } else if (run.starts_with(kAttachmentSign)) {
    run.remove_prefix(2);
  } else if (run == kAttachmentSign.substr(0, 1)) {
    held_lead_ = true;
    groups_.back().after_attachment = false;
    return;
  }
  groups_.back().after_attachment = false;
  emit(run);
}

void RtfTextReader::flush_held() {
  if (held_lead_) {
    held_lead_ = false;
    emit(kAttachmentSign.substr(0, 1));
  }
}

void RtfTextReader::header_byte(char c) {
  switch (state_) {
    case State::HeaderStart:
      // A byte-order mark and white space may precede the header; anything else is not RTF.
      header_.push_back(c);
      if (header_ == kByteOrderMark) {
        header_.clear();
        state_ = State::HeaderSpace;
      } else if (!kByteOrderMark.starts_with(header_)) {
        const std::string seen = std::move(header_);
        header_.clear();
        state_ = State::HeaderSpace;
        for (char b : seen) header_byte(b);
      }
      return;
    case State::HeaderSpace:
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') return;
      state_ = State::HeaderMatch;
      [[fallthrough]];
    case State::HeaderMatch:
      if (c != kHeader[header_.size()]) {
        state_ = State::Error;
        error_ = "the document does not begin with {\\rtf";
        return;
      }
      header_.push_back(c);
      if (header_.size() == kHeader.size()) {
        header_.clear();
        state_ = State::Text;
        for (char b : kHeader) step_slow(b);
      }
      return;
    default:
      return;
  }
}

void RtfTextReader::step_slow(char c) {
  switch (state_) {
    case State::HeaderStart:
    case State::HeaderSpace:
    case State::HeaderMatch:
      header_byte(c);
      return;
    case State::Text:
      if (c == '{') {
        if (groups_.size() == kMaxRtfGroupDepth) {
          state_ = State::Error;
          error_ = "groups are nested deeper than " + std::to_string(kMaxRtfGroupDepth) + " levels";
          return;
        }
        if (!groups_.empty()) clear_after_attachment();
        Group g;
        if (!groups_.empty()) {
          g.skipped = groups_.back().skipped;
          g.hidden = groups_.back().hidden;
        }
        groups_.push_back(g);
        group_changed();
      } else if (c == '}') {
        flush_held();
        const bool attachment = groups_.back().attachment;
        groups_.pop_back();
        if (groups_.empty()) {
          state_ = State::Done;  // the document's own group is closed; what follows is not read
          outer_group_closed_ = true;
          return;
        }
        groups_.back().after_attachment = attachment;
        group_changed();
      } else if (c == '\\') {
        clear_after_attachment();
        state_ = State::Backslash;
      } else if (c == '\r' || c == '\n') {
        flush_held();  // it ends a run of text, and the run was the held byte alone
      } else {
        text_piece(std::string_view(&c, 1));
      }
      return;
    case State::Backslash:
      // A backslash before a character beyond ASCII is no control symbol of the format; the
      // character is text (and stays whole).
      if (static_cast<unsigned char>(c) >= 0x80) {
        state_ = State::Text;
        step_slow(c);
        return;
      }
      if (is_letter(c)) {
        word_.assign(1, c);
        word_too_long_ = false;
        negative_ = has_param_ = false;
        param_ = 0;
        state_ = State::Word;
        return;
      }
      state_ = State::Text;
      switch (c) {
        case '\\':
          emit("\\");
          break;
        case '{':
          emit("{");
          break;
        case '}':
          emit("}");
          break;
        case '\n':
        case '\r':
          emit("\n");
          break;
        case '~':
          emit("\xC2\xA0");
          break;  // non-breaking space, U+00A0
        case '_':
          emit("\xE2\x80\x91");
          break;  // non-breaking hyphen, U+2011
        case '*':
          groups_.back().skipped = true;
          group_changed();
          break;
        default:
          break;  // \- optional hyphen, \| \: and the rest: no text. A \' that reaches here
                  // is one the pre-pass could not read; what follows it is text.
      }
      return;
    case State::Word:
      if (is_letter(c)) {
        if (word_.size() < kLongestKnownWord) {
          word_.push_back(c);
        } else {
          word_too_long_ = true;
        }
      } else if (c == '-') {
        state_ = State::Minus;
      } else if (is_digit(c)) {
        has_param_ = true;
        param_ = c - '0';
        state_ = State::Param;
      } else {
        end_word(c);
      }
      return;
    case State::Minus:
      if (is_digit(c)) {
        negative_ = has_param_ = true;
        param_ = c - '0';
        state_ = State::Param;
        return;
      }
      // No parameter: the hyphen is no part of the word.
      apply();
      put('-');
      put(c);
      return;
    case State::Param:
      if (is_digit(c)) {
        param_ = std::min<std::int64_t>(param_ * 10 + (c - '0'), INT64_C(1) << 40);
      } else {
        end_word(c);
      }
      return;
    case State::SkipBin:
      if (--bin_left_ == 0) state_ = State::SkipCont;
      return;
    case State::SkipCont:
      // On to the end of a character that the count cut, so the text stays UTF-8.
      if ((static_cast<unsigned char>(c) & 0xC0) == 0x80) return;
      state_ = State::Text;
      put(c);
      return;
    case State::Done:
    case State::Error:
      return;
  }
}

// The character after a control word: one space is its delimiter; anything else is read anew.
void RtfTextReader::end_word(char next) {
  apply();
  if (next != ' ') put(next);
}

void RtfTextReader::apply() {
  state_ = State::Text;
  if (negative_) param_ = -param_;
  Group& g = groups_.back();
  if (word_too_long_) return;
  const std::string_view word = word_;
  if (word == "bin") {
    // Binary data: skipped by count, whatever bytes it holds.
    const std::int64_t count = has_param_ ? std::max<std::int64_t>(param_, 0) : 0;
    bin_left_ = static_cast<std::uint64_t>(count);
    state_ = count > 0 ? State::SkipBin : State::SkipCont;
    return;
  }
  if (word == "v") {
    g.hidden = !(has_param_ && param_ == 0);
    group_changed();
    return;
  }
  if (word == "plain") {
    g.hidden = false;
    group_changed();
    return;
  }
  if (word == "NeXTGraphic") g.attachment = true;
  if (const KnownWord* known = find_known_word(word)) {
    if (known->kind == WordKind::Skipped) {
      g.skipped = true;
      group_changed();
    } else {
      emit(known->text);
    }
  }
}

Status RtfTextReader::finish() {
  switch (state_) {
    case State::HeaderStart:
    case State::HeaderSpace:
    case State::HeaderMatch:
      return fail("the document does not begin with {\\rtf");
    case State::Error:
      return fail(error_);
    case State::Word:
    case State::Param:
      apply();
      break;
    case State::Minus:
      apply();
      put('-');
      break;
    default:
      break;
  }
  flush_held();  // a run that was the held byte alone
  state_ = State::Done;
  return {};
}

Result<std::string> read_rtf_plain_text(std::string_view rtf) {
  RtfTextBuffer text;
  RtfTextReader reader;
  reader.start(text);
  reader.put(rtf);
  if (auto done = reader.finish(); !done) return std::move(done).take_error();
  return std::string(text.view());
}

}  // namespace qc::readers
