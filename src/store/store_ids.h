#pragma once
// Id texts the store builds and compares when rows change owner: unit ids, account-scoped source
// ids, the path-derived test and the Scrivener identity check. The readers build the same forms
// from manuscripts; the store cannot depend on them, so it keeps these few pure text functions.
#include <optional>
#include <string>
#include <string_view>

namespace qc::store {

// first, ":", second.
std::string join_id_parts(std::string_view first, std::string_view second);

// "acct:", scope, ":", id when a scope is given; the id unchanged otherwise.
std::string scope_source_id(const std::optional<std::string>& scope, std::string_view id);

// The part after the last colon (the whole id without one) is at least 4 bytes and begins "src-".
bool is_path_derived_source_id(std::string_view id);

// Both texts trimmed; true when the stored id is absent or not a Scrivener project identity
// ("scrivx-id:" / "scrivx-binder:"), else only when the current id is present, not empty and
// equal to it.
bool is_same_scrivener_binder_id(const std::optional<std::string>& stored,
                                 const std::optional<std::string>& current);

// Trims characters with the Unicode White_Space property from both ends of a UTF-8 text.
std::string_view trim_white_space(std::string_view text);

}  // namespace qc::store
