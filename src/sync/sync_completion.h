#pragma once
// Closing a sync batch in the store once the web interface reports the upload's outcome, and the
// account's one sync status for the status displays.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "core/state.h"
#include "sync/source_identity.h"
#include "sync/sync_records.h"

namespace qc::store {
class MetadataDb;
}

namespace qc::sync {

inline constexpr const char* kDefaultRejectionCode = "sync_rejected";

struct SyncCompletion {
  std::string project_path;
  bool accepted = false;
  std::optional<std::string> error;          // the code recorded for a rejected batch
  std::vector<std::string> failed_unit_ids;  // external ids whose upload failed
  std::uint64_t transition_epoch = 0;
};

// The status over every source of the store's current account scope.
Result<SyncStatus> current_sync_status(store::MetadataDb& db);

Result<SyncStatus> mark_sync_complete(AppState& state, const IdentityEnv& env, const SyncCompletion& completion);
Result<SyncStatus> get_sync_status(AppState& state);

}  // namespace qc::sync
