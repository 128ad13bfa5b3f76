#pragma once
// The one sync status of the current account scope, over every source of it.
#include <optional>
#include <string>

#include "store/metadata_db.h"

namespace qc::store {

struct SyncStatus {
  bool syncing = false;                       // a pending operation of the scope exists
  std::optional<std::string> last_synced_at;  // "%Y-%m-%dT%H:%M:%SZ" of the latest unit sync
  std::optional<std::string> error;           // error code of the newest operation, if failed
  bool operator==(const SyncStatus&) const = default;
};

// Three reads in whatever transaction the caller has open.
StoreResult<SyncStatus> read_sync_status(MetadataDb& db);

}  // namespace qc::store
