/*
 * Keeps the queue of sync operations and carries the outcome of a batch over to the units and
 * their source. An operation is enqueued as 'pending' and leaves that status as 'accepted' or
 * 'failed'; enqueueing the same idempotency key makes it pending again. The updates select by
 * 'pending', so a batch is whatever is pending for the source when its outcome arrives. Failures
 * that set next_retry_at feed list_backoff_units, which reports the units still waiting.
 */
#include "store/sync_operations.h"

#include <chrono>

#include "store/rows.h"
#include "store/store_try.h"

namespace qc::store {

namespace {

// For unit "u1" at 1.5 seconds after the epoch this gives "op-u1-1500000000". A clock set before
// the epoch gives stamp 0 instead of a wrapped negative number.
std::string operation_id(const std::string& unit_id) {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  const unsigned long long stamp = nanos < 0 ? 0ULL : static_cast<unsigned long long>(nanos);
  return "op-" + unit_id + "-" + std::to_string(stamp);
}

// " AND <column> NOT IN (?2, ?3, ...)" for the failed units, empty when there are none.
std::string exclusion_clause(const char* column, std::size_t count) {
  // Numbering starts at ?2 because ?1 is the source id: a count of 2 gives "(?2, ?3)".
  // run_with_exclusions binds by the same i + 2, so the two have to change together.
  if (count == 0) return {};
  std::string clause = std::string(" AND ") + column + " NOT IN (";
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) clause += ", ";
    clause += "?" + std::to_string(i + 2);
  }
  return clause + ")";
}

// Runs one statement with the source id as ?1 and the failed unit ids as ?2 onwards.
StoreStatus run_with_exclusions(MetadataDb& db, const std::string& sql, const std::string& source_id,
                                const std::vector<std::string>& failed_unit_ids) {
  STORE_ASSIGN(stmt, db.prepare(sql));
  stmt.bind_text(1, source_id);
  for (std::size_t i = 0; i < failed_unit_ids.size(); ++i) {
    stmt.bind_text(static_cast<int>(i + 2), failed_unit_ids[i]);
  }
  STORE_TRY(stmt.run());
  return {};
}

StoreStatus fail_one_unit(MetadataDb& db, const std::string& source_id, const std::string& unit_id,
                          const std::string& error_code) {
  STORE_ASSIGN(stmt, db.prepare(std::string("UPDATE sync_operations SET status = 'failed', "
                                            "error_code = ?3, next_retry_at = ") +
                                kBackoffExpression +
                                " WHERE source_id = ?1 AND source_unit_id = ?2"
                                " AND status = 'pending'"));
  stmt.bind_text(1, source_id).bind_text(2, unit_id).bind_text(3, error_code);
  STORE_TRY(stmt.run());
  return {};
}

}  // namespace

// A known idempotency key revives its row instead of adding one: a failed operation with attempts
// 1 becomes pending with attempts 2, its error is cleared and its title replaced, even by NULL.
// The row keeps its first id and content hash, so the id made here is then unused.
StoreStatus enqueue_sync_operation(MetadataDb& db, const std::string& source_id, const std::string& unit_id,
                                   const std::string& operation_type, const std::string& idempotency_key,
                                   const std::string& content_hash, const std::optional<std::string>& document_title) {
  const auto scope = current_scope(db);
  STORE_ASSIGN(stmt,
               db.prepare("INSERT INTO sync_operations (id, source_id, source_unit_id, operation_type,"
                          " idempotency_key, content_hash, document_title, status, attempts, account_id)"
                          " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 'pending', 1, ?8)"
                          " ON CONFLICT(idempotency_key) DO UPDATE SET status = 'pending',"
                          " attempts = attempts + 1, error_code = NULL, document_title = excluded.document_title"));
  stmt.bind_text(1, operation_id(unit_id))
      .bind_text(2, source_id)
      .bind_text(3, unit_id)
      .bind_text(4, operation_type)
      .bind_text(5, idempotency_key)
      .bind_text(6, content_hash)
      .bind_optional_text(7, document_title)
      .bind_scope(8, scope);
  STORE_TRY(stmt.run());
  return {};
}

// Sets neither an error code nor a new retry time, unlike fail_pending_ops, so superseding does
// not itself start a back-off.
StoreStatus supersede_pending_ops(MetadataDb& db, const std::string& source_id) {
  STORE_ASSIGN(stmt, db.prepare("UPDATE sync_operations SET status = 'failed'"
                                " WHERE source_id = ?1 AND status = 'pending'"));
  stmt.bind_text(1, source_id);
  STORE_TRY(stmt.run());
  return {};
}

// The order of the statements carries the result. Deletes go first, so the hash and title updates
// skip the units just tombstoned. All three find their operations by status 'pending' and must run
// before any status changes. The hash and title updates repeat the subquery's conditions in their
// IN list; without it, units with no matching operation would have the column set to NULL. Of
// operations created at 100 and 200, the later one supplies the value, and rowid decides a tie.
StoreStatus complete_sync_batch(MetadataDb& db, const std::string& source_id,
                                const std::vector<std::string>& failed_unit_ids) {
  const std::size_t n = failed_unit_ids.size();
  // Two spellings of one clause: the second names the alias o inside the correlated subqueries.
  // Both use the same parameter numbers, so binding each failed id once serves both.
  const std::string excluded = exclusion_clause("source_unit_id", n);
  const std::string excluded_o = exclusion_clause("o.source_unit_id", n);
  // STORE_TRY returns from this lambda, not from the outer function, so with_transaction receives
  // the first error. The return type is spelled out because the macros return an error and the end
  // returns {}.
  return with_transaction(db, TransactionKind::Deferred, [&]() -> StoreStatus {
    // Accepted deletes become tombstones.
    STORE_TRY(run_with_exclusions(db,
                                  "UPDATE source_units SET deleted_at = unixepoch()"
                                  " WHERE source_id = ?1 AND deleted_at IS NULL AND id IN (SELECT source_unit_id FROM"
                                  " sync_operations WHERE source_id = ?1 AND status = 'pending'"
                                  " AND operation_type = 'delete'" +
                                      excluded + ")",
                                  source_id, failed_unit_ids));
    // The accepted content hash is the one of the unit's newest pending operation.
    STORE_TRY(
        run_with_exclusions(db,
                            "UPDATE source_units SET content_hash = (SELECT o.content_hash FROM sync_operations o"
                            " WHERE o.source_id = ?1 AND o.status = 'pending' AND o.source_unit_id = source_units.id"
                            " AND o.operation_type <> 'delete' AND o.content_hash IS NOT NULL" +
                                excluded_o +
                                " ORDER BY o.created_at DESC, o.rowid DESC LIMIT 1)"
                                " WHERE source_id = ?1 AND deleted_at IS NULL AND id IN (SELECT source_unit_id FROM"
                                " sync_operations WHERE source_id = ?1 AND status = 'pending'"
                                " AND operation_type <> 'delete' AND content_hash IS NOT NULL" +
                                excluded + ")",
                            source_id, failed_unit_ids));
    // Likewise the document title, raising the title generation once per unit.
    STORE_TRY(
        run_with_exclusions(db,
                            "UPDATE source_units SET title = (SELECT o.document_title FROM sync_operations o"
                            " WHERE o.source_id = ?1 AND o.status = 'pending' AND o.source_unit_id = source_units.id"
                            " AND o.operation_type <> 'delete' AND o.document_title IS NOT NULL" +
                                excluded_o +
                                " ORDER BY o.created_at DESC, o.rowid DESC LIMIT 1),"
                                " title_generation = title_generation + 1"
                                " WHERE source_id = ?1 AND deleted_at IS NULL AND id IN (SELECT source_unit_id FROM"
                                " sync_operations WHERE source_id = ?1 AND status = 'pending'"
                                " AND operation_type <> 'delete' AND document_title IS NOT NULL" +
                                excluded + ")",
                            source_id, failed_unit_ids));
    // SQLite computes the right-hand sides from the old row, so the back-off expression does not
    // see the raised attempts. With no failed units the loop does nothing and the whole batch is
    // accepted.
    for (const auto& unit_id : failed_unit_ids) {
      STORE_ASSIGN(stmt, db.prepare(std::string("UPDATE sync_operations SET status = 'failed',"
                                                " attempts = attempts + 1, next_retry_at = ") +
                                    kBackoffExpression +
                                    " WHERE source_id = ?1 AND source_unit_id = ?2"
                                    " AND status = 'pending'"));
      stmt.bind_text(1, source_id).bind_text(2, unit_id);
      STORE_TRY(stmt.run());
    }
    // With units A and B pending and B failed, B is 'failed' by now and A becomes 'accepted' here.
    STORE_TRY(run_with_exclusions(db,
                                  "UPDATE sync_operations SET status = 'accepted'"
                                  " WHERE source_id = ?1 AND status = 'pending'" +
                                      excluded,
                                  source_id, failed_unit_ids));
    {
      // Live units without an operation in this batch are stamped too; those tombstoned above are
      // not.
      STORE_ASSIGN(stmt, db.prepare("UPDATE source_units SET last_synced_at = unixepoch()"
                                    " WHERE source_id = ?1 AND deleted_at IS NULL"));
      stmt.bind_text(1, source_id);
      STORE_TRY(stmt.run());
    }
    STORE_ASSIGN(stmt, db.prepare("UPDATE sources SET last_seen_at = unixepoch(),"
                                  " updated_at = unixepoch() WHERE id = ?1"));
    stmt.bind_text(1, source_id);
    STORE_TRY(stmt.run());
    return {};
  });
}

// Fails the whole source's pending operations with one code. Unlike the failed units of
// complete_sync_batch, attempts stays as it is.
StoreStatus fail_pending_ops(MetadataDb& db, const std::string& source_id, const std::string& error_code) {
  STORE_ASSIGN(stmt, db.prepare(std::string("UPDATE sync_operations SET status = 'failed',"
                                            " error_code = ?2, next_retry_at = ") +
                                kBackoffExpression + " WHERE source_id = ?1 AND status = 'pending'"));
  stmt.bind_text(1, source_id).bind_text(2, error_code);
  STORE_TRY(stmt.run());
  return {};
}

// An empty list changes nothing. A unit without pending operations matches no row and still counts
// as success, so an id given twice does no harm: the second pass finds nothing pending.
StoreStatus fail_unit_ops(MetadataDb& db, const std::string& source_id, const std::vector<std::string>& unit_ids,
                          const std::string& error_code) {
  return with_transaction(db, TransactionKind::Deferred, [&]() -> StoreStatus {
    for (const auto& unit_id : unit_ids) STORE_TRY(fail_one_unit(db, source_id, unit_id, error_code));
    return {};
  });
}

// A unit counts only if its newest operation, by created_at and then rowid, is the one waiting. If
// an operation due later is followed by a newer one without a retry time, the unit is not listed.
// The subquery names a single rowid, so a unit gives at most one row, which suits a map keyed by
// unit. A retry time equal to now is already due and left out.
StoreResult<std::map<std::string, std::int64_t>> list_backoff_units(MetadataDb& db, const std::string& source_id) {
  // Only operations whose retry time is still ahead can qualify, so the scan starts from those
  // (few: the back-off never reaches past 32 minutes) and checks each is its unit's newest.
  STORE_ASSIGN(stmt,
               db.prepare("SELECT o.source_unit_id, o.next_retry_at FROM sync_operations o"
                          " WHERE o.source_id = ?1 AND o.next_retry_at IS NOT NULL AND o.next_retry_at > unixepoch()"
                          " AND o.source_unit_id IS NOT NULL"
                          " AND o.rowid = (SELECT n.rowid FROM sync_operations n"
                          " WHERE n.source_unit_id = o.source_unit_id ORDER BY n.created_at DESC, n.rowid DESC"
                          " LIMIT 1)"));
  stmt.bind_text(1, source_id);
  return read_backoff_units(stmt);
}

}  // namespace qc::store
