#pragma once
// The fast path of the conversion, in one pass: one tokenizer over the document as written, whose state is the
// reader's, with the rewrite's rules (code pages, \uN and its fallback, removed groups) as its
// cases. It reads the documents that writers save (Cocoa, Word, WordPad) to the same text as the
// rewrite streaming into the reader does, several times faster: the two stages hand every token
// over and keep a note each of what the other already knows.
//
// Where a document holds something whose reading depends on how the two stages meet (a hyphen
// or digits that follow a control word and then a raw line end, a \bin payload, an attachment,
// a header after other bytes, groups nested to the limit), it answers false, and the caller
// reads the document the reference way (rtf_to_text_reference, in two stages): rare in saved
// documents, and always the same text.
// Internal to the readers.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "readers/rtf_rules.h"

namespace qc::readers {
namespace rtf_fast_path {

// Where the conversion writes its text: a buffer of its own that stays in the cache, handed on
// to the text whenever it fills, rather than one of the document's size that is then copied (a
// long document's fresh buffer cost more to fault in than the conversion spent filling it).
// What is handed on is looked through for NULs and Scrivener's markup while it is still in the
// cache.
class TextSink {
 public:
  // How far past limit() one step of the tokenizer may write before it looks again: a window or
  // block of runs and the tokens in it, and the block it copies past its end.
  static constexpr std::size_t kSlack = 1024;

  // Starts `out` (cleared), whose text is expected to be about `expected` bytes long; returns
  // where to write.
  char* start(std::string& out, std::size_t expected);
  char* limit() const { return limit_; }
  // Hands the text written up to `o` on; returns where to write next.
  char* flush(char* o, bool last = false);
  void finish(char* o) { flush(o, true); }

  bool has_nul() const { return nul_; }
  bool may_hold_markup() const { return markup_; }  // "Scr" stands somewhere in the text

 private:
  std::unique_ptr<char[]> stage_;
  char* limit_ = nullptr;
  std::string* out_ = nullptr;
  std::size_t expected_ = 0;
  bool nul_ = false;
  bool markup_ = false;
};

struct ByteTable;  // what each byte of an \'hh escape writes, in one code page

struct Group {
  bool skipped = false;             // a destination whose text is dropped
  bool hidden = false;              // \v text
  const ByteTable* page = nullptr;  // how \'hh decodes here
};

// What the conversion keeps from one document to the next.
struct Buffers {
  std::vector<Group> groups;
  rtf_rules::FontCodePages fonts;
  TextSink sink;
};

struct Outcome {
  bool complete = false;  // the document closed its own outer group
  std::optional<std::uint32_t> unsupported_code_page;
  bool has_nul = false;          // the text holds a NUL
  bool may_hold_markup = false;  // "Scr" stands in the text
};

// Which build of the tokenizer runs: the one for the machine's instruction set, the one for
// x86-64-v3 where the machine has it, or the one every machine has (for tests, which hold each
// to the same answers).
enum class Build { Best, Wide, Portable };

// The text of `rtf` into `text`, as the two stages would write it, when the document holds
// none of what is left to them; false otherwise (and `text` holds nothing of use).
bool convert(std::string_view rtf, Buffers& buffers, std::string& text, Outcome& outcome, Build build = Build::Best);

}  // namespace rtf_fast_path
}  // namespace qc::readers
