#include "readers/white_space.h"

#include <cstddef>

namespace qc::readers {

namespace {

// Every White_Space character is at most three bytes long in UTF-8, so only the forms up to that
// length need decoding; anything else is not white space.
bool white_space_at(std::string_view s, std::size_t i, std::size_t& len) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) {
    len = 1;
    return is_white_space_code_point(c);
  }
  if (c >= 0xC2 && c <= 0xDF && i + 1 < s.size() && (b(i + 1) & 0xC0) == 0x80) {
    len = 2;
    return is_white_space_code_point(static_cast<char32_t>(((c & 0x1F) << 6) | (b(i + 1) & 0x3F)));
  }
  if (c >= 0xE0 && c <= 0xEF && i + 2 < s.size() && (b(i + 1) & 0xC0) == 0x80 && (b(i + 2) & 0xC0) == 0x80) {
    len = 3;
    return is_white_space_code_point(
        static_cast<char32_t>(((c & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F)));
  }
  return false;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0, len = 0;
  while (begin < text.size() && white_space_at(text, begin, len)) begin += len;
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the first byte of the last character (at most three bytes for white space).
    std::size_t start = end - 1;
    while (start > begin && end - start < 3 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    if (!white_space_at(text, start, len) || start + len != end) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace qc::readers
