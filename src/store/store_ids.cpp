/*
 * Builds, tests and compares id texts without touching the database. The scope prefix and the
 * path-derived test fit together through the colon, and the Scrivener comparison rests on the
 * trimming, which decodes UTF-8 one character at a time from either end.
 */
#include "store/store_ids.h"

namespace qc::store {

std::string join_id_parts(std::string_view first, std::string_view second) {
  std::string id;
  id.reserve(first.size() + 1 + second.size());
  id.append(first).append(":").append(second);
  return id;
}

std::string scope_source_id(const std::optional<std::string>& scope, std::string_view id) {
  if (!scope) return std::string(id);
  return "acct:" + *scope + ":" + std::string(id);
}

// Only the last segment counts, so a scope prefix does not hide the form: "acct:u1:src-9" and
// "src-9" both pass, "src-9:x" does not.
bool is_path_derived_source_id(std::string_view id) {
  const auto colon = id.rfind(':');
  const std::string_view last = colon == std::string_view::npos ? id : id.substr(colon + 1);
  return last.size() >= 4 && last.substr(0, 4) == "src-";
}

namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f ||
         c == 0x205f || c == 0x3000;
}

// Decodes the scalar value starting at `i` (well-formed input assumed; anything else is treated
// as a one-byte non-space so it is never trimmed away).
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& length) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  length = 1;
  if (c < 0x80) return c;
  // The lead byte gives the length, and 0x7f >> need removes its marker bits. For E2 80 A8, need
  // is 3 and the mask 0x0f, so value goes 2, 0x80, 0x2028, which is white space.
  std::size_t need = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 0;
  if (need == 0 || i + need > s.size()) return 0xfffd;
  char32_t value = c & (0x7f >> need);
  for (std::size_t k = 1; k < need; ++k) {
    if ((b(i + k) & 0xc0) != 0x80) return 0xfffd;
    value = (value << 6) | (b(i + k) & 0x3f);
  }
  length = need;
  return value;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t length = 0;
    if (!is_white_space(decode_at(text, begin, length))) break;
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last scalar value.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xc0) == 0x80) --start;
    std::size_t length = 0;
    const char32_t c = decode_at(text, start, length);
    // The decoded character must end exactly at end. In "a", space, stray 0x80, the step back
    // lands on the space with length 1, one byte short, so trimming stops and the malformed tail
    // stays.
    if (start + length != end || !is_white_space(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

bool is_same_scrivener_binder_id(const std::optional<std::string>& stored,
                                 const std::optional<std::string>& current) {
  if (!stored) return true;
  const std::string_view s = trim_white_space(*stored);
  // substr shortens to what is there, so texts shorter than a prefix simply compare unequal.
  const bool scrivener_identity =
      s.substr(0, 10) == "scrivx-id:" || s.substr(0, 14) == "scrivx-binder:";
  if (!scrivener_identity) return true;
  if (!current) return false;
  const std::string_view c = trim_white_space(*current);
  return !c.empty() && c == s;
}

}  // namespace qc::store
