// RTF to text on arbitrary input: it must answer (text or error) without crashing, keep its
// output UTF-8 whenever the input is, never leave white space at either end, and answer what
// the two-stage conversion answers (the one pass reads most documents in its stead).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/unicode_text.h"
#include "common/utf8.h"
#include "readers/rtf.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto result = qc::readers::rtf_to_text(input);
  const auto in_two_stages = qc::readers::rtf_to_text_reference(input);
  if (result.ok() != in_two_stages.ok()) __builtin_trap();
  if (!result.ok()) {
    if (result.error() != in_two_stages.error()) __builtin_trap();
  } else {
    const auto& a = result.value();
    const auto& b = in_two_stages.value();
    if (a.text != b.text || a.warnings != b.warnings || a.complete != b.complete ||
        a.unsupported_code_page != b.unsupported_code_page)
      __builtin_trap();
  }
  if (const auto* text = result.ok() ? &result.value() : nullptr) {
    if (qc::utf8_valid(input) && !qc::utf8_valid(text->text)) __builtin_trap();
    if (qc::trim_unicode_white_space(text->text).size() != text->text.size()) __builtin_trap();
  }
  return 0;
}
