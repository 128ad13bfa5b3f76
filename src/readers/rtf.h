#pragma once
// RTF to plain text for Scrivener documents. The text that comes out is hashed to tell changed
// documents from unchanged ones, so every character kept or dropped here is part of the stored
// state of every writer: changing a rule re-uploads every document. The rules are pinned by
// tests/readers/rtf_test.cpp.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.h"

namespace qc::readers {

struct RtfText {
  std::string text;                   // "\n" line ends, no White_Space at either end
  std::vector<std::string> warnings;  // empty, or the one code-page warning
  std::optional<std::uint32_t> unsupported_code_page;
  // The document closed its own outer group. False for an empty document and for one cut short
  // (a save that was interrupted): its text is the conversion's, but not the writer's whole text.
  bool complete = false;
};

// The text, or why the document could not be read ("RTF parse error: ...").
using RtfResult = Result<RtfText>;

// The working buffers of the conversion, kept from one document to the next: a read of many
// documents makes one and passes it to each conversion, so the buffers grow to the largest
// document once instead of being allocated (and, when large, mapped and faulted) per document.
// One converter serves one thread at a time.
class RtfConverter {
 public:
  RtfConverter();
  ~RtfConverter();
  RtfConverter(RtfConverter&&) noexcept;
  RtfConverter& operator=(RtfConverter&&) noexcept;

  struct Buffers;

 private:
  friend RtfResult rtf_to_text(std::string_view rtf, RtfConverter& converter);
  friend RtfResult rtf_to_text_reference(std::string_view rtf);
  std::unique_ptr<Buffers> buffers_;
};

// The input is the document as read from disk (UTF-8 text). Never throws.
RtfResult rtf_to_text(std::string_view rtf);
RtfResult rtf_to_text(std::string_view rtf, RtfConverter& converter);

// The reference conversion, the way that reads every document: the rewrite below streaming into
// the reader of rtf_reader.h. rtf_to_text reads most documents on the fast path of
// rtf_fast_path.h instead, to the same text; this is what tests hold the fast path to.
RtfResult rtf_to_text_reference(std::string_view rtf);

// Appends one character to a rewritten RTF text, escaping backslash and braces.
void push_rtf_literal_char(std::string& out, char32_t c);

// The first stage on its own (code page decoding, Unicode escapes, line ends, removed
// destinations), for tests and the benchmark. `unsupported_code_page` is the declared code page
// when it has no decoder.
struct RtfPrepass {
  std::string rewritten;
  std::optional<std::uint32_t> unsupported_code_page;
};
RtfPrepass rewrite_rtf_for_reader(std::string_view rtf);

}  // namespace qc::readers
