/*
 * Splits, trims and case-maps UTF-8 with ICU's character tables. Splitting and trimming decode in
 * place and return views into the caller's text, which must outlive them. Case mapping works on a
 * well-formed copy and returns a new string.
 */
#include "common/unicode_text.h"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <memory>

#include "common/utf8.h"

namespace qc {

namespace {

// Calls `f(start, end, is_space)` for each scalar value (an ill-formed byte counts as non-space).
template <class F>
void for_each_code_point(std::string_view text, F&& f) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    // An ill-formed sequence gives a negative `c`, tested first so that it is never looked up as a
    // character.
    f(static_cast<std::size_t>(start), static_cast<std::size_t>(i), c >= 0 && u_isUWhiteSpace(c));
  }
}

struct CaseMapCloser {
  void operator()(UCaseMap* m) const { ucasemap_close(m); }
};

using Mapper = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t, UErrorCode*);

std::string map_case(std::string_view text, Mapper mapper) {
  if (text.empty()) return {};
  // ICU maps ill-formed input unpredictably; give it well-formed text.
  const std::string input = utf8_valid(text) ? std::string(text) : utf8_lossy(text);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, CaseMapCloser> map(ucasemap_open("", 0, &status));
  if (U_FAILURE(status)) return input;
  // Mapping can lengthen text: U+0390 grows from 2 bytes to 6 in upper case, so ten of them need
  // 60 bytes against the 36 made here, and take the second pass.
  std::string out(input.size() + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    // ICU does nothing when handed a failed status, so the first pass's overflow must be cleared.
    status = U_ZERO_ERROR;
    const int32_t n = mapper(map.get(), out.data(), static_cast<int32_t>(out.size()), input.data(),
                             static_cast<int32_t>(input.size()), &status);
    // On overflow `n` is the full length needed, which is why one retry is enough.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(n), '\0');
      continue;
    }
    // A failed mapping gives the text back unmapped, but with ill-formed bytes already replaced.
    if (U_FAILURE(status)) return input;
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  return input;
}

}  // namespace

bool is_unicode_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

std::vector<std::string_view> split_unicode_white_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  // `npos` means that no piece is open. In "a  b" the first space closes the piece at 0 and the
  // second finds none open, so no empty piece appears.
  std::size_t piece_start = std::string_view::npos;
  for_each_code_point(text, [&](std::size_t start, std::size_t, bool space) {
    if (space) {
      if (piece_start != std::string_view::npos) pieces.push_back(text.substr(piece_start, start - piece_start));
      piece_start = std::string_view::npos;
    } else if (piece_start == std::string_view::npos) {
      piece_start = start;
    }
  });
  // No white space follows the last piece to close it.
  if (piece_start != std::string_view::npos) pieces.push_back(text.substr(piece_start));
  return pieces;
}

std::string_view trim_unicode_white_space(std::string_view text) {
  // From both ends inwards, so that a long text costs only its white space at either end.
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t first = 0;
  while (first < length) {
    int32_t next = first;
    UChar32 c;
    U8_NEXT(s, next, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    first = next;
  }
  // Text that is all white space leaves `first` at `length`, so the backward walk is skipped and
  // the result is empty.
  int32_t end = length;
  while (end > first) {
    int32_t previous = end;
    UChar32 c;
    U8_PREV(s, first, previous, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = previous;
  }
  return text.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(end - first));
}

std::string to_upper_full(std::string_view text) { return map_case(text, ucasemap_utf8ToUpper); }
std::string to_lower_full(std::string_view text) { return map_case(text, ucasemap_utf8ToLower); }

}  // namespace qc
