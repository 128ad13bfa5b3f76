#pragma once
// The commands that move the store's current account scope: signing in (with the hand-over of
// older data), signing out locally, the offline start on the last account, and the sign-out purge.
// Each takes the account-transition guard (the epoch compared only when given), then the store.
#include <cstdint>
#include <optional>
#include <string>

#include "common/result.h"
#include "core/state.h"

namespace qc::sync {

inline constexpr const char* kSyncLogTarget = "quenbrix_companion::commands::sync";

// The new scope text; all or nothing.
Result<std::string> set_account_scope(AppState& state, const std::string& account_id, bool adopt_legacy,
                                      const std::optional<std::string>& legacy_account_id,
                                      std::optional<std::uint64_t> transition_epoch);

Status clear_account_scope(AppState& state, bool clear_last_scope, std::optional<std::uint64_t> transition_epoch);

// Whether a last scope was found and made current.
Result<bool> restore_last_account_scope(AppState& state, std::optional<std::uint64_t> transition_epoch);

// Whether a scope was purged. Always ends with no current scope and `last_account_scope` gone (as
// far as the store lets it). A compaction that fails after the rows are gone is logged, not
// answered: the purge itself succeeded.
Result<bool> purge_account_data(AppState& state, const std::optional<std::string>& account_id,
                                std::optional<std::uint64_t> transition_epoch);

}  // namespace qc::sync
