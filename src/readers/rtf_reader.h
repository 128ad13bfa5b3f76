#pragma once
// Our own RTF tokenizer and text reader. Debian ships no library that reads RTF (only
// converter programs such as unrtf), so the reader is written here, to the published format.
// It reads the text that the pre-pass of rtf.cpp writes: code pages and \uN are already resolved,
// paragraph ends are "\<LF>", cells "|".
//
// The reader is pushed to: the pre-pass hands it each piece as it writes it, so the rewritten
// document is never held whole. Tokens may be cut anywhere between two pieces; the reader keeps
// what it needs of an unfinished one (a control word's letters and parameter, a held byte).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qc::readers {

// Groups nested deeper than this are an error of the document, not a crash.
inline constexpr std::size_t kMaxRtfGroupDepth = 512;

struct RtfReaderError {
  std::string description;
};

// The plain text of the document body, or what made it unreadable.
std::variant<std::string, RtfReaderError> read_rtf_plain_text(std::string_view rtf);

// True for the bytes that end a run of plain text in the rewritten document.
constexpr bool is_rtf_run_end(char c) { return c == '\\' || c == '{' || c == '}' || c == '\r' || c == '\n'; }

// Where the next of "\\", "{", "}", CR and LF stands in `s` from `from`, or s.size().
std::size_t find_rtf_run_end(std::string_view s, std::size_t from);

class RtfTextReader {
 public:
  // Starts a document whose text is appended to `out` (cleared first). The reader keeps its
  // buffers from one document to the next.
  void start(std::string& out);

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
  std::optional<RtfReaderError> finish();

 private:
  enum class State { HeaderStart, HeaderSpace, HeaderMatch, Text, Backslash, Word, Minus, Param, SkipBin, SkipCont, Done, Error };
  struct Group {
    bool skipped = false;           // a destination whose text is dropped
    bool hidden = false;            // \v text
    bool attachment = false;        // a Cocoa \NeXTGraphic group
    bool after_attachment = false;  // the next token follows a closed attachment group
  };

  bool emitting() const { return !groups_.back().skipped && !groups_.back().hidden; }
  void emit(std::string_view t) {
    if (emitting()) out_->append(t);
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
  void header_byte(char c);
  void end_word(char next);
  void apply();

  std::string* out_ = nullptr;
  std::vector<Group> groups_;
  State state_ = State::HeaderStart;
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
