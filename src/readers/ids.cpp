/*
 * Derives a project's identity from its raw text, builds source ids, and compares texts without
 * regard to case. The identity comes from an attribute of the project tag if there is one, else
 * from a hash over the UUID elements. make_source_id takes such an identity as an optional and
 * falls back to hashing the path when it is absent or blank.
 */
#include "readers/ids.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <vector>

#include "common/digest.h"
#include "common/unicode_text.h"
#include "readers/siphash.h"

namespace qc::readers {

namespace {

// Whether the scalar value that ends just before `pos` is White_Space.
bool white_space_before(std::string_view text, std::size_t pos) {
  if (pos == 0) return false;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  auto i = static_cast<int32_t>(pos);
  UChar32 c;
  // Steps back over one whole UTF-8 sequence, so white space beyond ASCII is recognized too;
  // ill-formed bytes give a negative value, which counts as no white space.
  U8_PREV(s, 0, i, c);
  return c >= 0 && is_unicode_white_space(static_cast<char32_t>(c));
}

std::optional<std::string> identifier_attribute(std::string_view text) {
  const std::size_t open = text.find("<ScrivenerProject");
  if (open == std::string_view::npos) return std::nullopt;
  const std::size_t close = text.find('>', open);
  if (close == std::string_view::npos) return std::nullopt;
  // Cut before the ">", so the attribute search cannot run on into later elements.
  const std::string_view tag = text.substr(open, close - open);
  constexpr std::string_view key = "Identifier=\"";
  for (std::size_t at = tag.find(key); at != std::string_view::npos; at = tag.find(key, at + 1)) {
    // The key must start an attribute name: in a tag with DocIdentifier="x" Identifier="A1" the
    // first match is passed over and the result is "scrivx-id:A1".
    if (!white_space_before(tag, at)) continue;
    const std::size_t value_start = at + key.size();
    const std::size_t value_end = tag.find('"', value_start);
    if (value_end == std::string_view::npos) return std::nullopt;
    const std::string_view value = trim_unicode_white_space(tag.substr(value_start, value_end - value_start));
    // A blank value ends the search without an identity, which sends the caller on to the UUIDs.
    if (value.empty()) return std::nullopt;
    return "scrivx-id:" + std::string(value);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> read_scrivener_project_identity(std::string_view text) {
  if (auto id = identifier_attribute(text)) return id;

  std::vector<std::string_view> uuids;
  constexpr std::string_view open_tag = "<UUID>", close_tag = "</UUID>";
  for (std::size_t from = 0;;) {
    const std::size_t open = text.find(open_tag, from);
    if (open == std::string_view::npos) break;
    const std::size_t start = open + open_tag.size();
    const std::size_t close = text.find(close_tag, start);
    // An element left unclosed ends the scan, but the UUIDs gathered so far still count.
    if (close == std::string_view::npos) break;
    const std::string_view uuid = trim_unicode_white_space(text.substr(start, close - start));
    if (!uuid.empty()) uuids.push_back(uuid);
    from = close + close_tag.size();
  }
  if (uuids.empty()) return std::nullopt;
  // Sorted, then repeats dropped: a search per element would make a large binder quadratic.
  std::sort(uuids.begin(), uuids.end());
  uuids.erase(std::unique(uuids.begin(), uuids.end()), uuids.end());
  // Because of the sorting, the order of the elements does not affect the hash: B, A, B and A, B
  // both hash "A\nB".
  std::string joined;
  for (std::size_t i = 0; i < uuids.size(); ++i) {
    if (i) joined += '\n';
    joined += uuids[i];
  }
  return "scrivx-binder:" + sha256_hex(joined);
}

std::string make_source_id(std::string_view platform, const std::optional<std::string>& identity, std::string_view path,
                           const std::optional<std::string>& account_scope) {
  std::string id;
  // A blank identity becomes an empty view here and is treated like an absent one.
  const std::string_view trimmed = identity ? trim_unicode_white_space(*identity) : std::string_view();
  if (!trimmed.empty()) {
    id = std::string(platform) + ":" + std::string(trimmed);
  } else {
    std::string bytes(path);
    // This byte is part of the hashed input, so dropping it would change the ids made from paths.
    bytes += '\xFF';
    id = "src-" + hex16(siphash13(0, 0, bytes));
  }
  // Both forms of id pass through here, so the scope applies to either.
  return scope_source_id(account_scope, id);
}

// The result is no ordering: for unequal texts it depends on the flag alone, not on which text
// would sort first.
int compare_ignoring_case(std::string_view a, std::string_view b, std::uint8_t flag) {
  if (to_lower_full(a) == to_lower_full(b)) return 0;
  return flag == 1 ? 1 : 2;
}

}  // namespace qc::readers
