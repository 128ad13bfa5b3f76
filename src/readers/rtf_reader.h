#pragma once
// Our own RTF tokenizer and text reader. Debian ships no library that reads RTF (only
// converter programs such as unrtf), so the reader is written here, to the published format.
// It reads the text that the pre-pass of rtf.cpp wrote: code pages and \uN are already resolved,
// paragraph ends are "\<LF>", cells "|".
#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

namespace qc::readers {

// Groups nested deeper than this are an error of the document, not a crash.
inline constexpr std::size_t kMaxRtfGroupDepth = 512;

struct RtfReaderError {
  std::string description;
};

// The plain text of the document body, or what made it unreadable.
std::variant<std::string, RtfReaderError> read_rtf_plain_text(std::string_view rtf);

}  // namespace qc::readers
