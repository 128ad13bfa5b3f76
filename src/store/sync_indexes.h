#pragma once
// Indexes of `sync_operations` beyond the schema's own. The table's rows are never deleted, so
// without them the sync path's queries (pending rows of a source, a unit's newest operation,
// retries still ahead, the unit delete's SET NULL, the scope's status) read the whole history.
// They are created when a file at the current schema version opens, with IF NOT EXISTS: they
// change no row and no version, and a file opened by an older release simply keeps them. An
// index that an earlier release made and this one replaced is dropped at the same time.
#include "store/metadata_db.h"

namespace qc::store {

inline constexpr const char* kSyncOperationIndexNames[] = {
    "idx_sync_ops_source_status", "idx_sync_ops_source_retry",   "idx_sync_ops_unit_created",
    "idx_sync_ops_unit_pending",  "idx_sync_ops_account_status", "idx_sync_ops_account_created",
};

// Made by an earlier release; its work now falls to idx_sync_ops_unit_pending.
inline constexpr const char* kReplacedSyncOperationIndexName = "idx_sync_ops_unit_status_created";

StoreStatus ensure_sync_operation_indexes(MetadataDb& db);

}  // namespace qc::store
