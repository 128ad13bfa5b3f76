#include "store/sync_indexes.h"

#include <string>

namespace qc::store {

StoreStatus ensure_sync_operation_indexes(MetadataDb& db) {
  return db.execute_batch(
      std::string("CREATE INDEX IF NOT EXISTS idx_sync_ops_source_status"
                  " ON sync_operations(source_id, status);"
                  "CREATE INDEX IF NOT EXISTS idx_sync_ops_source_retry"
                  " ON sync_operations(source_id, next_retry_at);"
                  "CREATE INDEX IF NOT EXISTS idx_sync_ops_unit_created"
                  " ON sync_operations(source_unit_id, created_at);"
                  // A unit's pending operations, newest last. Only pending rows are in it: an index over
                  // every status held each unit's whole history, so that every batch completion moved one
                  // entry in each unit's own run of history pages and wrote as many pages as the batch had
                  // units. Here the entries of an accepted batch leave a small index.
                  "DROP INDEX IF EXISTS ") +
      kReplacedSyncOperationIndexName +
      ";"
      "CREATE INDEX IF NOT EXISTS idx_sync_ops_unit_pending"
      " ON sync_operations(source_unit_id, created_at) WHERE status = 'pending';"
      "CREATE INDEX IF NOT EXISTS idx_sync_ops_account_status"
      " ON sync_operations(account_id, status);"
      "CREATE INDEX IF NOT EXISTS idx_sync_ops_account_created"
      " ON sync_operations(account_id, created_at);");
}

}  // namespace qc::store
