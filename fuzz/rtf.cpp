// RTF to text on arbitrary input: it must answer (text or error) without crashing, keep its
// output UTF-8 whenever the input is, and never leave white space at either end.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/unicode_text.h"
#include "common/utf8.h"
#include "readers/rtf.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto result = qc::readers::rtf_to_text(input);
  if (const auto* text = std::get_if<qc::readers::RtfText>(&result)) {
    if (qc::utf8_valid(input) && !qc::utf8_valid(text->text)) __builtin_trap();
    if (qc::trim_unicode_white_space(text->text).size() != text->text.size()) __builtin_trap();
  }
  return 0;
}
