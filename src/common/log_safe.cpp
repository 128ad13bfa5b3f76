#include "common/log_safe.h"

#include "common/digest.h"
#include "common/unicode_text.h"

namespace qc {

namespace {

constexpr std::string_view kKindField = "kind: ";

bool ascii_alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Decodes the scalar at `at` of well-formed UTF-8; an ill-formed byte reads as itself, which is
// never white space, so the word simply goes on.
char32_t decode_at(std::string_view text, std::size_t at, std::size_t& width) {
  const auto b0 = static_cast<unsigned char>(text[at]);
  width = 1;
  if (b0 < 0x80) return b0;
  const std::size_t need = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 1;
  if (need == 1 || at + need > text.size()) return 0xFFFD;
  char32_t cp = b0 & (0x7F >> need);
  for (std::size_t i = 1; i < need; ++i) {
    const auto b = static_cast<unsigned char>(text[at + i]);
    if ((b & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | (b & 0x3F);
  }
  width = need;
  return cp;
}

// The leading word ends at a blank, a double quote, an opening parenthesis or brace, or any other
// white space, Unicode white space included.
std::string_view leading_word(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const char c = text[at];
    if (c == '"' || c == '(' || c == '{') break;
    std::size_t width = 1;
    const char32_t cp = decode_at(text, at, width);
    if (is_unicode_white_space(cp)) break;
    at += width;
  }
  return text.substr(0, at);
}

}  // namespace

std::string path_log_tag(std::string_view path) { return "path#" + fnv1a_hex(path).substr(0, 12); }

std::optional<std::string> error_kind_label(std::string_view description) {
  const auto found = description.find(kKindField);
  if (found == std::string_view::npos) return std::nullopt;
  std::string_view rest = description.substr(found + kKindField.size());
  rest = rest.substr(0, rest.find(kKindField));
  std::size_t run = 0;
  while (run < rest.size() && ascii_alnum(rest[run])) ++run;
  if (run < 1 || run > 32) return std::nullopt;
  return std::string(rest.substr(0, run));
}

std::string error_kind_or_unknown(std::string_view description) {
  const std::string_view word = leading_word(description);
  if (word == "Os" || word == "Custom" || word == "Uncategorized") {
    if (auto label = error_kind_label(description)) return *std::move(label);
  }
  if (word.empty()) return "unknown";
  return std::string(word);
}

}  // namespace qc
