#pragma once
// Sync operations: one row per unit change still to be delivered to the web service, recorded
// under its idempotency key, completed or failed in batches, with one retry back-off rule.
//
// None of these filters on the account: a source id already carries its account prefix, so the
// source id alone selects one account's rows. Only the insert writes `account_id`.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "store/metadata_db.h"

namespace qc::store {

// The retry time every failure writes, evaluated on the row before the update changes it:
// 60 s after a first failure, doubling up to 1920 s from the sixth attempt on.
inline constexpr const char* kBackoffExpression = "unixepoch() + min(3600, 60 * (1 << (max(min(attempts, 6), 1) - 1)))";

// Inserts a pending operation (attempts 1, the current scope); on an existing idempotency key
// makes that row pending again instead (attempts + 1, error cleared, document title replaced).
// Runs in whatever transaction the caller has open.
StoreStatus enqueue_sync_operation(MetadataDb& db, const std::string& source_id, const std::string& unit_id,
                                   const std::string& operation_type, const std::string& idempotency_key,
                                   const std::string& content_hash, const std::optional<std::string>& document_title);

// A new sync of the source supersedes what earlier syncs left pending: every pending operation
// fails, without an error code or a retry time, and the sync's own enqueues make the operations
// it lists pending again (same key, one attempt more). So the pending operations are always
// those of the last recorded sync, and an operation that sync no longer lists (a delete the
// writer undid) is never accepted later. Runs in whatever transaction the caller has open.
StoreStatus supersede_pending_ops(MetadataDb& db, const std::string& source_id);

// The service accepted the upload: tombstones accepted deletes, takes over hashes and titles,
// fails the listed units with back-off, accepts the rest and stamps the sync times. One
// transaction of its own; call with none open.
StoreStatus complete_sync_batch(MetadataDb& db, const std::string& source_id,
                                const std::vector<std::string>& failed_unit_ids);

// Every pending operation of the source fails with the code and back-off (attempts unchanged).
StoreStatus fail_pending_ops(MetadataDb& db, const std::string& source_id, const std::string& error_code);

// The listed units' pending operations fail with the code and back-off. One transaction of its
// own; call with none open.
StoreStatus fail_unit_ops(MetadataDb& db, const std::string& source_id, const std::vector<std::string>& unit_ids,
                          const std::string& error_code);

// Units of the source whose newest operation waits for a retry time still ahead, each with that
// time (Unix seconds).
StoreResult<std::map<std::string, std::int64_t>> list_backoff_units(MetadataDb& db, const std::string& source_id);

}  // namespace qc::store
