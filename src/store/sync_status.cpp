/*
 * Builds one status from three separate queries over the current account scope: whether work is
 * pending, when a unit last synced and how the newest operation ended. Each compares the account
 * with IS, because = would match nothing under a NULL scope.
 */
#include "store/sync_status.h"

#include "store/store_try.h"

namespace qc::store {

StoreResult<SyncStatus> read_sync_status(MetadataDb& db) {
  const auto scope = current_scope(db);
  SyncStatus status;
  {
    STORE_ASSIGN(stmt, db.prepare("SELECT EXISTS(SELECT 1 FROM sync_operations"
                                  " WHERE account_id IS ?1 AND status = 'pending')"));
    stmt.bind_scope(1, scope);
    STORE_ASSIGN(row, stmt.step());
    if (!row) return StoreError::no_row();
    STORE_ASSIGN(syncing, stmt.boolean(0));
    status.syncing = syncing;
  }
  {
    // MAX over no rows still yields one row holding NULL, so a scope that never synced leaves
    // last_synced_at empty.
    STORE_ASSIGN(stmt, db.prepare("SELECT strftime('%Y-%m-%dT%H:%M:%SZ', MAX(last_synced_at),"
                                  " 'unixepoch') FROM source_units"
                                  " WHERE account_id IS ?1 AND last_synced_at IS NOT NULL"));
    stmt.bind_scope(1, scope);
    STORE_ASSIGN(row, stmt.step());
    if (row) {
      STORE_ASSIGN(value, stmt.optional_text(0));
      status.last_synced_at = std::move(value);
    }
  }
  // Only the newest operation counts, so a later pending or accepted one hides an older failure;
  // rowid settles equal created_at values.
  STORE_ASSIGN(stmt, db.prepare("SELECT status, error_code FROM sync_operations"
                                " WHERE account_id IS ?1 ORDER BY created_at DESC, rowid DESC"
                                " LIMIT 1"));
  stmt.bind_scope(1, scope);
  STORE_ASSIGN(row, stmt.step());
  if (row) {
    STORE_ASSIGN(op_status, stmt.text(0));
    if (op_status == "failed") {
      // A superseded operation fails without a code, so error can stay empty here.
      STORE_ASSIGN(code, stmt.optional_text(1));
      status.error = std::move(code);
    }
  }
  return status;
}

}  // namespace qc::store
