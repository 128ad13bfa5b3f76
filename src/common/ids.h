#pragma once
// The id texts that both the readers (building ids from manuscripts) and the store (moving rows
// between owners) form and compare. Pure text functions; any thread may call them.
#include <optional>
#include <string>
#include <string_view>

namespace qc {

// first, ":", second.
std::string join_id_parts(std::string_view first, std::string_view second);

// "acct:", scope, ":", id when a scope is given; the id unchanged otherwise.
std::string scope_source_id(const std::optional<std::string>& account_scope, std::string_view id);

// The part after the last colon (the whole id without one) is at least 4 bytes and begins "src-".
bool is_path_derived_source_id(std::string_view id);

// Both texts trimmed of White_Space; true when the stored id is absent or not a Scrivener project
// identity ("scrivx-id:" / "scrivx-binder:"), else only when the current id is present, not empty
// and equal to it.
bool is_same_scrivener_binder_id(const std::optional<std::string>& stored, const std::optional<std::string>& current);

}  // namespace qc
