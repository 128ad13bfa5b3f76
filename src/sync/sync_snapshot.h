#pragma once
// Recording one read of a manuscript: the source row, then the unit diff in one transaction, so
// that a sync either leaves all of its operations or none. A sync overtaken by a newer sync of
// the same path (or by the source's removal) while it read records nothing.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "core/records.h"
#include "core/state.h"
#include "sync/source_identity.h"
#include "sync/sync_records.h"

namespace qc::sync {

// The scope as the store keeps it (pending and accepted) and compares it, byte for byte.
std::string scope_text(const SourceScope& scope);

// Called with the account-transition lock held; takes the store lock for the whole recording.
Result<SyncResult> record_sync_snapshot(AppState& state, const IdentityEnv& env, const ParsedSource& read,
                                        const std::string& project_path, std::uint64_t generation,
                                        const SourceScope& scope,
                                        const std::optional<std::string>& destination_project_id,
                                        bool retry_now = false);

}  // namespace qc::sync
