#include "store/removal.h"

#include <vector>

#include "store/settings.h"
#include "store/store_try.h"

namespace qc::store {

StoreResult<bool> delete_source_by_path(MetadataDb& db, const std::string& canonical_path) {
  const auto scope = current_scope(db);
  return with_transaction(db, TransactionKind::Plain, [&]() -> StoreResult<bool> {
    // Every source with the path goes, so every one of them loses its keys too: a key left
    // behind would come back to life (paused, bound to a project) when the same manuscript is
    // linked again under the same id.
    std::vector<std::string> ids;
    {
      STORE_ASSIGN(stmt, db.prepare("SELECT id FROM sources WHERE account_id IS ?1"
                                    " AND canonical_path = ?2 ORDER BY rowid"));
      stmt.bind_scope(1, scope).bind_text(2, canonical_path);
      for (;;) {
        STORE_ASSIGN(row, stmt.step());
        if (!row) break;
        STORE_ASSIGN(id, stmt.text(0));
        ids.push_back(std::move(id));
      }
    }
    std::int64_t deleted = 0;
    {
      STORE_ASSIGN(stmt, db.prepare("DELETE FROM sources WHERE account_id IS ?1"
                                    " AND canonical_path = ?2"));
      stmt.bind_scope(1, scope).bind_text(2, canonical_path);
      STORE_ASSIGN(count, stmt.run());
      deleted = count;
    }
    STORE_TRY(settings_delete(db, scoped_settings_key(db, kOfflineQueueName, canonical_path)));
    for (const auto& id : ids) {
      for (const char* name : kPerSourceKeyNames) {
        STORE_TRY(settings_delete(db, scoped_settings_key(db, name, id)));
      }
    }
    return deleted > 0;
  });
}

StoreResult<PurgeCounts> delete_account_rows(MetadataDb& db, const std::string& scope) {
  // Dependent rows first, so no count depends on a cascade.
  static constexpr const char* kDeletes[] = {
      "DELETE FROM validation_cache WHERE account_id = ?1",
      "DELETE FROM sync_operations WHERE account_id = ?1",
      "DELETE FROM unit_project_bindings WHERE account_id = ?1",
      "DELETE FROM source_units WHERE account_id = ?1",
      "DELETE FROM source_identity_decisions WHERE account_id = ?1",
      "DELETE FROM sources WHERE account_id = ?1",
  };
  return with_transaction(db, TransactionKind::Plain, [&]() -> StoreResult<PurgeCounts> {
    std::int64_t counts[6] = {};
    for (std::size_t i = 0; i < 6; ++i) {
      STORE_ASSIGN(stmt, db.prepare(kDeletes[i]));
      stmt.bind_text(1, scope);
      STORE_ASSIGN(count, stmt.run());
      counts[i] = count;
    }
    STORE_ASSIGN(keys, list_settings_keys(db, scope_prefix(scope)));
    for (const auto& key : keys) STORE_TRY(settings_delete(db, key));
    PurgeCounts result;
    result.cache = static_cast<std::uint64_t>(counts[0]);
    result.ops = static_cast<std::uint64_t>(counts[1]);
    result.bindings = static_cast<std::uint64_t>(counts[2]);
    result.units = static_cast<std::uint64_t>(counts[3]);
    result.sources = static_cast<std::uint64_t>(counts[5]);
    result.settings = keys.size();
    return result;
  });
}

StoreResult<PurgeCounts> purge_account_rows(MetadataDb& db, const std::string& scope) {
  auto purged = delete_account_rows(db, scope);
  if (!purged) return purged;
  // VACUUM cannot run inside a transaction, hence after the commit; its failure is reported
  // although the deletions stand.
  STORE_TRY(db.execute("VACUUM"));
  return purged;
}

}  // namespace qc::store
