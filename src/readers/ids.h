#pragma once
// Text forms of project identities, source ids and unit ids, and the two comparisons that
// relinking and recovery use. Pure text functions; any thread may call them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/ids.h"  // the id forms the store shares

namespace qc::readers {

inline constexpr std::string_view kPlatformScrivener = "scrivener";
inline constexpr std::string_view kPlatformFinalDraft = "final_draft";

// "scrivx-id:<identifier>" from the ScrivenerProject start tag, else "scrivx-binder:<sha256>" of
// the sorted distinct <UUID> texts, else none. Works on the raw text without an XML reader.
std::optional<std::string> read_scrivener_project_identity(std::string_view scrivx_text);

// "<platform>:<identity>" for a non-blank identity, else "src-" and SipHash-1-3 (zero keys) of
// the path bytes and 0xFF; with a scope, "acct:<scope>:" in front.
std::string make_source_id(std::string_view platform, const std::optional<std::string>& identity, std::string_view path,
                           const std::optional<std::string>& account_scope);

// 0 when both texts are equal under full Unicode lower-casing; otherwise 1 when `flag` is 1, else 2.
int compare_ignoring_case(std::string_view a, std::string_view b, std::uint8_t flag);

}  // namespace qc::readers
