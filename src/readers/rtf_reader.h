#pragma once
// Our own RTF tokenizer and text reader. Debian ships no library that reads RTF (only
// converter programs such as unrtf), so the reader is written here, to the published format.
// It reads the text that the pre-pass of rtf.cpp writes: code pages and \uN are already resolved,
// paragraph ends are "\<LF>", cells "|".
//
// The reader is pushed to: the pre-pass hands it each piece as it writes it, so the rewritten
// document is never held whole. Tokens may be cut anywhere between two pieces; the reader keeps
// what it needs of an unfinished one (a control word's letters and parameter, a held byte).
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qc::readers {

// Groups nested deeper than this are an error of the document, not a crash.
inline constexpr std::size_t kMaxRtfGroupDepth = 512;

// The plain text of the document body, or what made it unreadable.
Result<std::string> read_rtf_plain_text(std::string_view rtf);

// True for the bytes that end a run of plain text in the rewritten document. By table: every
// token of a conversion asks it, often of two bytes.
inline constexpr auto kRtfRunEnds = [] {
  std::array<bool, 256> table{};
  for (const char c : {'\\', '{', '}', '\r', '\n'}) table[static_cast<unsigned char>(c)] = true;
  return table;
}();
constexpr bool is_rtf_run_end(char c) { return kRtfRunEnds[static_cast<unsigned char>(c)]; }

// Where the next of "\\", "{", "}", CR and LF stands in `s` from `from`, or s.size(). Sixteen
// bytes at a time: the runs between control words are what a conversion mostly reads.
inline std::size_t find_rtf_run_end(std::string_view s, std::size_t from) {
  const char* p = s.data() + from;
  const char* const end = s.data() + s.size();
#if defined(__SSE2__)
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hit = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\\')),
                     _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('{')), _mm_cmpeq_epi8(v, _mm_set1_epi8('}')))),
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))));
    if (const int mask = _mm_movemask_epi8(hit); mask != 0) {
      return static_cast<std::size_t>(p - s.data()) +
             static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
    p += 16;
  }
#endif
  while (p < end && !is_rtf_run_end(*p)) ++p;
  return static_cast<std::size_t>(p - s.data());
}

// The reader's text. Its owner keeps it from one document to the next, so it grows to the
// largest document once; the short pieces most text comes in are appended without a call.
class RtfTextBuffer {
 public:
  void clear() { end_ = data_.get(); }
  void reserve(std::size_t n) {
    if (static_cast<std::size_t>(cap_end_ - data_.get()) < n) grow(n - size());
  }
  void append(std::string_view s) {
    const std::size_t n = s.size();
    if (static_cast<std::size_t>(cap_end_ - end_) < n) grow(n);
    char* const to = end_;  // a local: stores through a char pointer could otherwise be to end_
    const char* const from = s.data();
    // Up to 16 bytes as two fixed copies that overlap in the middle, without a call: most runs
    // between two tokens are that short.
    if (n >= 8 && n <= 16) {
      std::memcpy(to, from, 8);
      std::memcpy(to + n - 8, from + n - 8, 8);
    } else if (n >= 4 && n < 8) {
      std::memcpy(to, from, 4);
      std::memcpy(to + n - 4, from + n - 4, 4);
    } else if (n < 4) {
      for (std::size_t k = 0; k < n; ++k) to[k] = from[k];
    } else {
      std::memcpy(to, from, n);
    }
    end_ = to + n;
  }
  // One character of `n` bytes (at most four), from a buffer of four: a fixed copy.
  void append_char(const char (&bytes)[4], std::size_t n) {
    if (cap_end_ - end_ < 4) grow(4);
    char* const to = end_;
    std::memcpy(to, bytes, 4);
    end_ = to + n;
  }
  // For a writer that writes in place: the text cleared, with room for `n` bytes from the
  // pointer returned; end_writing() then marks where the text ends.
  char* start_writing(std::size_t n) {
    clear();
    reserve(n);
    return end_;
  }
  void end_writing(char* end) { end_ = end; }
  std::size_t size() const { return static_cast<std::size_t>(end_ - data_.get()); }
  std::string_view view() const { return {data_.get(), size()}; }

 private:
  void grow(std::size_t more);
  std::unique_ptr<char[]> data_;
  char* end_ = nullptr;
  char* cap_end_ = nullptr;
};

class RtfTextReader {
 public:
  // Starts a document whose text is appended to `out` (cleared first). The reader keeps its
  // buffers from one document to the next.
  void start(RtfTextBuffer& out);

  // Any bytes of the document, in order.
  void put(std::string_view bytes);
  void put(char c) {
    if (state_ == State::Text && !is_rtf_run_end(c)) {
      text_piece(std::string_view(&c, 1));
    } else {
      step_slow(c);
    }
  }
  // Bytes of which none ends a run (is_rtf_run_end): the plain text between control words.
  void put_run(std::string_view run) {
    if (state_ == State::Text) {
      text_piece(run);
    } else {
      run_slow(run);
    }
  }

  // The document's own group closed, or it is unreadable: nothing further is read.
  bool done() const { return state_ == State::Done || state_ == State::Error; }

  // Ends the document: nullopt when it read, else what made it unreadable.
  Status finish();

  // The document's own group was closed by its brace. A save cut short ends before it; the text
  // is still given, but it is not the whole document.
  bool outer_group_closed() const { return outer_group_closed_; }

  // The shortcuts below are for a writer that has already read the token itself (the pre-pass):
  // handing it over byte by byte, to be read again, was most of the conversion's time. Each one
  // does what the bytes would have done, and holds only while plain() does.

  // Between tokens, in text that nothing before it changes (no attachment sign waiting).
  bool plain() const { return state_ == State::Text && !held_lead_ && !groups_.back().after_attachment; }
  // Text, or the character a symbol stands for.
  void put_plain(std::string_view text) { emit(text); }
  void put_plain_char(const char (&bytes)[4], std::size_t n) {
    if (emitting_) out_->append_char(bytes, n);
  }
  // A control word, its backslash and letters read, standing whole before a character that is
  // no part of it: `letters` as in the document, the parameter as read (capped).
  void put_word(std::string_view letters, bool negative, bool has_param, std::int64_t param);
  // The same word where the document goes on with a token: it stays open, as its bytes would
  // have left it, for what comes next to end it.
  void put_open_word(std::string_view letters, bool negative, bool has_param, std::int64_t param);
  // An open word (its letters, maybe a parameter) that a backslash is about to end.
  bool word_open() const { return state_ == State::Word || state_ == State::Param; }
  // Ends it as that backslash would, short of starting the next token.
  void end_open_word() { apply(); }

 private:
  enum class State {
    HeaderStart,
    HeaderSpace,
    HeaderMatch,
    Text,
    Backslash,
    Word,
    Minus,
    Param,
    SkipBin,
    SkipCont,
    Done,
    Error
  };
  struct Group {
    bool skipped = false;           // a destination whose text is dropped
    bool hidden = false;            // \v text
    bool attachment = false;        // a Cocoa \NeXTGraphic group
    bool after_attachment = false;  // the next token follows a closed attachment group
  };

  // Whether text of the current group is kept: read on every piece, so it is kept up to date
  // where a group opens or closes or a word changes it.
  void group_changed() { emitting_ = !groups_.back().skipped && !groups_.back().hidden; }
  void emit(std::string_view t) {
    if (emitting_) out_->append(t);
  }
  void text_piece(std::string_view run) {
    if (!groups_.back().after_attachment && !held_lead_) {
      emit(run);
    } else {
      attachment_text(run);
    }
  }
  void attachment_text(std::string_view run);
  void flush_held();
  void clear_after_attachment() {
    flush_held();
    groups_.back().after_attachment = false;
  }
  void step_slow(char c);
  void run_slow(std::string_view run);
  std::size_t whole_word(std::string_view run, std::size_t i);
  void header_byte(char c);
  void end_word(char next);
  void apply();

  RtfTextBuffer* out_ = nullptr;
  std::vector<Group> groups_;
  bool emitting_ = false;
  State state_ = State::HeaderStart;
  bool outer_group_closed_ = false;
  std::string header_;  // the bytes of a byte-order mark seen so far, or of "{\rtf"
  // The control word being read: its letters (as many as any known word has; a longer word is
  // none of them) and its parameter.
  std::string word_;
  bool word_too_long_ = false;
  bool negative_ = false;
  bool has_param_ = false;
  std::int64_t param_ = 0;
  std::uint64_t bin_left_ = 0;  // payload bytes of a \bin still to skip
  // After an attachment group, the first byte of a run when it may be the first half of the
  // attachment's U+00AC sign and the piece it came in ended there.
  bool held_lead_ = false;
  std::string error_;
};

}  // namespace qc::readers
