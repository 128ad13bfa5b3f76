#include "store/sync_indexes.h"

namespace qc::store {

StoreStatus ensure_sync_operation_indexes(MetadataDb& db) {
  return db.execute_batch(
      "CREATE INDEX IF NOT EXISTS idx_sync_ops_source_status"
      " ON sync_operations(source_id, status);"
      "CREATE INDEX IF NOT EXISTS idx_sync_ops_source_retry"
      " ON sync_operations(source_id, next_retry_at);"
      "CREATE INDEX IF NOT EXISTS idx_sync_ops_unit_created"
      " ON sync_operations(source_unit_id, created_at);"
      // A unit's pending operations, newest first, without walking the rest of its history.
      "CREATE INDEX IF NOT EXISTS idx_sync_ops_unit_status_created"
      " ON sync_operations(source_unit_id, status, created_at);"
      "CREATE INDEX IF NOT EXISTS idx_sync_ops_account_status"
      " ON sync_operations(account_id, status);"
      "CREATE INDEX IF NOT EXISTS idx_sync_ops_account_created"
      " ON sync_operations(account_id, created_at);");
}

}  // namespace qc::store
