// The upgrade ladder: the only code that creates or alters tables. Every stored version from 0 to
// 11 enters at its own step and runs every later step; the version is written last, so a failed
// run leaves the stored version in place and the next start enters at the same step again. Every
// step therefore has to be safe to repeat after a partial run.
#include <sqlite3.h>

#include <array>
#include <string>
#include <vector>

#include "common/log.h"
#include "store/metadata_db.h"
#include "store/settings.h"
#include "store/sync_indexes.h"

namespace qc::store {
namespace {

// Step 0: the base tables, with the columns of the first release only.
constexpr const char* kStep0Sql = R"sql(
CREATE TABLE IF NOT EXISTS sources (
  id TEXT PRIMARY KEY,
  platform TEXT NOT NULL,
  canonical_path TEXT NOT NULL,
  display_name TEXT,
  fingerprint TEXT,
  quenbrix_project_id TEXT,
  created_at INTEGER NOT NULL DEFAULT (unixepoch()),
  updated_at INTEGER NOT NULL DEFAULT (unixepoch()),
  last_seen_at INTEGER,
  status TEXT NOT NULL DEFAULT 'active',
  settings_json TEXT
);
CREATE TABLE IF NOT EXISTS source_units (
  id TEXT PRIMARY KEY,
  source_id TEXT NOT NULL REFERENCES sources(id) ON DELETE CASCADE,
  external_id TEXT NOT NULL,
  title TEXT,
  structure_path_json TEXT,
  unit_type TEXT,
  order_index INTEGER NOT NULL DEFAULT 0,
  content_hash TEXT,
  metadata_json TEXT,
  quenbrix_document_id TEXT,
  quenbrix_version TEXT,
  last_synced_at INTEGER,
  deleted_at INTEGER
);
CREATE TABLE IF NOT EXISTS sync_operations (
  id TEXT PRIMARY KEY,
  source_id TEXT NOT NULL REFERENCES sources(id) ON DELETE CASCADE,
  source_unit_id TEXT REFERENCES source_units(id) ON DELETE SET NULL,
  operation_type TEXT NOT NULL,
  idempotency_key TEXT NOT NULL,
  content_hash TEXT,
  status TEXT NOT NULL DEFAULT 'pending',
  attempts INTEGER NOT NULL DEFAULT 0,
  next_retry_at INTEGER,
  error_code TEXT,
  created_at INTEGER NOT NULL DEFAULT (unixepoch())
);
CREATE TABLE IF NOT EXISTS validation_cache (
  id TEXT PRIMARY KEY,
  source_unit_id TEXT REFERENCES source_units(id) ON DELETE CASCADE,
  content_hash TEXT NOT NULL,
  canon_version TEXT,
  validation_mode TEXT,
  result_json_redacted TEXT,
  issue_count INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL DEFAULT (unixepoch()),
  expires_at INTEGER,
  stale_reason TEXT
);
CREATE TABLE IF NOT EXISTS settings (
  key TEXT PRIMARY KEY,
  value_json TEXT NOT NULL,
  updated_at INTEGER NOT NULL DEFAULT (unixepoch())
);
CREATE TABLE IF NOT EXISTS diagnostic_exports (
  id TEXT PRIMARY KEY,
  created_at INTEGER NOT NULL DEFAULT (unixepoch()),
  user_confirmed INTEGER NOT NULL DEFAULT 0,
  included_categories_json TEXT,
  redaction_version TEXT
);
CREATE INDEX IF NOT EXISTS idx_source_units_source ON source_units(source_id);
)sql";

// From this step on no two operations can share an idempotency key. Building the index fails, and
// the run with it, if stored rows already repeat one. Code that rewrites keys, such as the unit
// rename, has to keep them unique as well.
constexpr const char* kStep1Sql =
    "CREATE UNIQUE INDEX IF NOT EXISTS idx_sync_ops_idempotency ON "
    "sync_operations(idempotency_key);";

// Can run only after kAccountColumns has been applied, because the base tables of step 0 have no
// account_id.
constexpr const char* kStep3IndexSql = R"sql(
CREATE INDEX IF NOT EXISTS idx_sources_account ON sources(account_id);
CREATE INDEX IF NOT EXISTS idx_source_units_account ON source_units(account_id);
CREATE INDEX IF NOT EXISTS idx_sync_ops_account ON sync_operations(account_id);
CREATE INDEX IF NOT EXISTS idx_validation_cache_account ON validation_cache(account_id);
)sql";

// Step 4: the journals as the release of that version had them (narrower CHECK lists; steps 6
// and 9 rebuild them with the final lists).
constexpr const char* kStep4Sql = R"sql(
CREATE TABLE IF NOT EXISTS diagnostic_events (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  subsystem TEXT NOT NULL CHECK (subsystem IN ('parser','watcher','sync','validation','auth','update')),
  code TEXT NOT NULL CHECK (code IN ('update_check_failed','update_install_failed','session_restore_failed','source_parse_failed','source_link_failed','sync_failed','diagnostics_upload_failed')),
  occurred_at INTEGER NOT NULL CHECK (occurred_at >= 0),
  acknowledged_at INTEGER
);
CREATE TABLE IF NOT EXISTS crash_events (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  kind TEXT NOT NULL CHECK (kind IN ('index_out_of_bounds','unwrap_none','unwrap_err','arithmetic_overflow','divide_by_zero','assertion_failed','borrow_error','abnormal_exit','other')),
  location TEXT NOT NULL CHECK (length(location) <= 64 AND location NOT GLOB '*[/\]*'),
  app_version TEXT NOT NULL CHECK (length(app_version) BETWEEN 1 AND 32 AND app_version NOT GLOB '*[^0-9A-Za-z.+_-]*'),
  digest TEXT NOT NULL CHECK (length(digest) = 16 AND digest NOT GLOB '*[^0-9a-f]*'),
  occurred_at INTEGER NOT NULL CHECK (occurred_at >= 0),
  acknowledged_at INTEGER
);
CREATE INDEX IF NOT EXISTS idx_diagnostic_events_time ON diagnostic_events(occurred_at);
CREATE INDEX IF NOT EXISTS idx_crash_events_time ON crash_events(occurred_at);
)sql";

// Among exports that are not uploaded and have a digest, keeps the row with the lowest rowid for
// each digest. If rows 3 and 5 share one digest and row 8 has another, row 5 goes. Uploaded rows
// and rows without a digest are not touched, and a second run finds nothing to delete.
constexpr const char* kDropDuplicateExportsSql =
    "DELETE FROM diagnostic_exports WHERE uploaded_at IS NULL AND bundle_digest IS NOT NULL "
    "AND rowid NOT IN (SELECT min(rowid) FROM diagnostic_exports "
    "WHERE uploaded_at IS NULL AND bundle_digest IS NOT NULL GROUP BY bundle_digest)";

// The index is partial: a digest must be unique only among exports that are not uploaded. Once
// uploaded_at is set the row leaves the index, and the same digest can be stored again.
constexpr const char* kExportIndexSql = R"sql(
DROP INDEX IF EXISTS idx_diagnostic_exports_digest;
CREATE UNIQUE INDEX IF NOT EXISTS idx_diagnostic_exports_unacked_digest ON diagnostic_exports(bundle_digest) WHERE uploaded_at IS NULL AND bundle_digest IS NOT NULL;
)sql";

// The rebuilds carry the AUTOINCREMENT high-water mark over as well as the rows: without it a
// rebuilt journal would hand out again the ids of rows the retention had already deleted, and
// an old export manifest naming such an id would acknowledge the wrong row.
constexpr const char* kStep6Sql = R"sql(
CREATE TABLE diagnostic_events_v7 (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  subsystem TEXT NOT NULL CHECK (subsystem IN ('parser','watcher','sync','validation','auth','update','diagnostics')),
  code TEXT NOT NULL CHECK (code IN ('update_check_failed','update_install_failed','session_restore_failed','source_parse_failed','source_link_failed','sync_failed','diagnostics_upload_failed')),
  occurred_at INTEGER NOT NULL CHECK (occurred_at >= 0),
  acknowledged_at INTEGER
);
INSERT INTO diagnostic_events_v7 (id, subsystem, code, occurred_at, acknowledged_at)
  SELECT id, subsystem, code, occurred_at, acknowledged_at FROM diagnostic_events;
DELETE FROM sqlite_sequence WHERE name = 'diagnostic_events_v7';
INSERT INTO sqlite_sequence (name, seq)
  SELECT 'diagnostic_events_v7', max(seq) FROM (
    SELECT seq FROM sqlite_sequence WHERE name = 'diagnostic_events'
    UNION ALL SELECT max(id) FROM diagnostic_events_v7) HAVING max(seq) IS NOT NULL;
DROP TABLE diagnostic_events;
ALTER TABLE diagnostic_events_v7 RENAME TO diagnostic_events;
CREATE INDEX idx_diagnostic_events_time ON diagnostic_events(occurred_at);
)sql";

// The project is part of the primary key, so one unit can have a binding in several projects, each
// with its own document and version. external_id is no foreign key, so a renamed unit does not
// take its bindings along and the rename has to update them itself. Deleting the source does
// remove them.
constexpr const char* kStep8BindingsSql = R"sql(
CREATE TABLE IF NOT EXISTS unit_project_bindings (
  source_id TEXT NOT NULL REFERENCES sources(id) ON DELETE CASCADE,
  project_id TEXT NOT NULL,
  external_id TEXT NOT NULL,
  content_hash TEXT,
  quenbrix_document_id TEXT,
  quenbrix_version TEXT,
  account_id TEXT,
  PRIMARY KEY (source_id, project_id, external_id)
);
CREATE INDEX IF NOT EXISTS idx_unit_project_bindings_account ON unit_project_bindings(account_id);
CREATE INDEX IF NOT EXISTS idx_unit_project_bindings_source ON unit_project_bindings(source_id);
)sql";

// SQLite cannot alter a CHECK list, so the table is copied, dropped and replaced. The copy creates
// a sequence row of its own, which is deleted first so that the name does not appear twice. If the
// highest remaining id is 5 but the old sequence stood at 9, the larger value 9 is carried over
// and the next event gets id 10. If there is neither a sequence row nor an event, HAVING keeps a
// NULL from being inserted. CREATE TABLE has no IF NOT EXISTS here, so the batch must run in a
// transaction.
constexpr const char* kStep9Sql = R"sql(
CREATE TABLE crash_events_v10 (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  kind TEXT NOT NULL CHECK (kind IN ('index_out_of_bounds','unwrap_none','unwrap_err','arithmetic_overflow','divide_by_zero','assertion_failed','borrow_error','windowing_destroyed_state','abnormal_exit','other')),
  location TEXT NOT NULL CHECK (length(location) <= 64 AND location NOT GLOB '*[/\]*'),
  app_version TEXT NOT NULL CHECK (length(app_version) BETWEEN 1 AND 32 AND app_version NOT GLOB '*[^0-9A-Za-z.+_-]*'),
  digest TEXT NOT NULL CHECK (length(digest) = 16 AND digest NOT GLOB '*[^0-9a-f]*'),
  occurred_at INTEGER NOT NULL CHECK (occurred_at >= 0),
  acknowledged_at INTEGER
);
INSERT INTO crash_events_v10 (id, kind, location, app_version, digest, occurred_at, acknowledged_at)
  SELECT id, kind, location, app_version, digest, occurred_at, acknowledged_at FROM crash_events;
DELETE FROM sqlite_sequence WHERE name = 'crash_events_v10';
INSERT INTO sqlite_sequence (name, seq)
  SELECT 'crash_events_v10', max(seq) FROM (
    SELECT seq FROM sqlite_sequence WHERE name = 'crash_events'
    UNION ALL SELECT max(id) FROM crash_events_v10) HAVING max(seq) IS NOT NULL;
DROP TABLE crash_events;
ALTER TABLE crash_events_v10 RENAME TO crash_events;
CREATE INDEX idx_crash_events_time ON crash_events(occurred_at);
)sql";

// Holds one choice for each account, path and fingerprint. Here account_id is NOT NULL, unlike the
// account columns of the other tables: it belongs to the primary key, where SQLite treats NULLs as
// distinct and would accept the same decision twice.
constexpr const char* kStep10Sql = R"sql(
CREATE TABLE IF NOT EXISTS source_identity_decisions (
  account_id TEXT NOT NULL DEFAULT '',
  canonical_path TEXT NOT NULL,
  fingerprint TEXT NOT NULL,
  choice TEXT NOT NULL CHECK (choice IN ('separate','replace')),
  decided_at INTEGER NOT NULL DEFAULT (unixepoch()),
  PRIMARY KEY (account_id, canonical_path, fingerprint)
);
)sql";

// A column the ladder appends, from fixed lists only: the table and column names end up in the
// ALTER TABLE text, which cannot take parameters.
struct AddedColumn {
  const char* table;
  const char* column;
  // Everything that follows the column name, so type and constraints together. SQLite accepts a
  // NOT NULL column in ALTER TABLE only with a default that is not NULL, as title_generation has.
  const char* definition;
};

// Nullable and without a default, so rows stored before the upgrade get NULL. Scoped queries
// compare with IS for that reason.
constexpr std::array<AddedColumn, 4> kAccountColumns = {{
    {"sources", "account_id", "TEXT"},
    {"source_units", "account_id", "TEXT"},
    {"sync_operations", "account_id", "TEXT"},
    {"validation_cache", "account_id", "TEXT"},
}};

// When these columns have just been added, bundle_digest is NULL in every old row, so the
// duplicate removal that follows matches none of them. It matters for a file that already had the
// columns and has filled them.
constexpr std::array<AddedColumn, 4> kExportColumns = {{
    {"diagnostic_exports", "event_ids_json", "TEXT"},
    {"diagnostic_exports", "crash_event_id", "INTEGER"},
    {"diagnostic_exports", "bundle_digest", "TEXT"},
    {"diagnostic_exports", "uploaded_at", "INTEGER"},
}};

constexpr std::array<AddedColumn, 2> kTitleColumns = {{
    {"source_units", "title_generation", "INTEGER NOT NULL DEFAULT 0"},
    {"sync_operations", "document_title", "TEXT"},
}};

StoreResult<bool> column_exists(MetadataDb& db, const char* table, const char* column) {
  auto stmt = db.prepare("SELECT EXISTS (SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2)");
  if (!stmt) return std::move(stmt).error();
  stmt->bind_text(1, table).bind_text(2, column);
  auto found = stmt->query_optional_int();
  if (!found) return std::move(found).error();
  return found->value_or(0) != 0;
}

// Every added column is added only where it is missing, so a run that was interrupted after
// some of its ALTERs can be repeated.
template <std::size_t N>
StoreStatus add_missing_columns(MetadataDb& db, const std::array<AddedColumn, N>& columns) {
  for (const auto& c : columns) {
    auto exists = column_exists(db, c.table, c.column);
    if (!exists) return std::move(exists).error();
    if (*exists) continue;
    // For the last entry of kTitleColumns this gives ALTER TABLE sync_operations ADD COLUMN
    // document_title TEXT; with the definition placed after the name.
    const std::string sql =
        std::string("ALTER TABLE ") + c.table + " ADD COLUMN " + c.column + " " + c.definition + ";";
    if (auto added = db.execute_batch(sql); !added) return added;
  }
  return {};
}

// Makes a batch that cannot be repeated piece by piece succeed or fail as a whole. SQLite rolls
// back table changes too, so a stop between DROP and RENAME does not lose the journal. The batch
// must not contain BEGIN or COMMIT of its own.
StoreStatus in_deferred_transaction(MetadataDb& db, const char* batch) {
  auto tx = Transaction::begin(db, TransactionKind::Deferred);
  if (!tx) return std::move(tx).error();
  if (auto done = db.execute_batch(batch); !done) return done;  // the destructor rolls back
  return commit_transaction(db, std::move(*tx));
}

// The order is fixed: the DELETE and the index both read columns added by the first call, and the
// unique index cannot be built while duplicates remain. Each part can be repeated, so no
// transaction is needed around them.
StoreStatus migrate_diagnostic_exports(MetadataDb& db) {
  if (auto added = add_missing_columns(db, kExportColumns); !added) return added;
  if (auto dropped = db.execute(kDropDuplicateExportsSql); !dropped) {
    return std::move(dropped).error();
  }
  return db.execute_batch(kExportIndexSql);
}

// Copies the project of each linked source into the settings under the scope of that source.
// Sources whose project is NULL or empty get no key.
StoreStatus seed_bound_projects(MetadataDb& db) {
  struct Linked {
    std::string id;
    std::string project;
    std::optional<std::string> account;
  };
  // The rows are collected first and the reading statement is closed at the end of its block, so
  // no SELECT is still open on the database while the inserts run.
  std::vector<Linked> linked;
  {
    auto stmt = db.prepare(
        "SELECT id, quenbrix_project_id, account_id FROM sources "
        "WHERE quenbrix_project_id IS NOT NULL AND quenbrix_project_id <> ''");
    if (!stmt) return std::move(stmt).error();
    for (;;) {
      auto row = stmt->step();
      if (!row) return std::move(row).error();
      if (!*row) break;
      auto id = stmt->text(0);
      if (!id) return std::move(id).error();
      auto project = stmt->text(1);
      if (!project) return std::move(project).error();
      auto account = stmt->optional_text(2);
      if (!account) return std::move(account).error();
      linked.push_back({std::move(*id), std::move(*project), std::move(*account)});
    }
  }
  for (const auto& source : linked) {
    // The key consists of the scope prefix, the setting name, a colon and the source id. It has to
    // equal the key that the rest of the store uses for this setting, or the seeded value would
    // never be found.
    const std::string key = scope_prefix(source.account) + kSyncBoundProjectName + ":" + source.id;
    // A setting that already exists wins over the column in sources. Repeating the step after a
    // partial run therefore changes nothing that was seeded or set before.
    auto stmt = db.prepare(
        "INSERT INTO settings (key, value_json, updated_at) VALUES (?1, ?2, unixepoch()) "
        "ON CONFLICT(key) DO NOTHING");
    if (!stmt) return std::move(stmt).error();
    stmt->bind_text(1, key).bind_text(2, source.project);
    if (auto put = stmt->run(); !put) return std::move(put).error();
  }
  return {};
}

StoreStatus run_ladder(MetadataDb& db, std::int64_t stored) {
  // A step carries the number of the version it upgrades from, so a file at version 3 runs steps 3
  // to 10. Zero and negative versions start at 0. Versions 10 and 11 both start at 10, which is
  // harmless to repeat because it only creates a table that is missing.
  const std::int64_t entry = stored <= 0 ? 0 : (stored >= 10 ? 10 : stored);
  for (std::int64_t step = entry; step <= 10; ++step) {
    StoreStatus done;
    switch (step) {
      case 0:
        done = db.execute_batch(kStep0Sql);
        break;
      case 1:
        done = db.execute_batch(kStep1Sql);
        break;
      case 2: {
        // The column holds JSON text, so the string carries its own quotes.
        auto put = settings_put(db, kContentHashAlgoKey, "\"fnv1a\"");
        if (!put) done = std::move(put).error();
        break;
      }
      case 3:
        done = add_missing_columns(db, kAccountColumns);
        if (done) done = db.execute_batch(kStep3IndexSql);
        // stored is the version from before this run, so the flag is set only for a file that an
        // earlier run had completed. A new file has no older rows to adopt, and after a failed
        // first run its version is still 0. DO NOTHING keeps an existing flag as it is.
        if (done && stored >= 1) {
          auto marked = db.execute(
              "INSERT INTO settings (key, value_json, updated_at) "
              "VALUES ('legacy_adoption_pending', 'true', unixepoch()) "
              "ON CONFLICT(key) DO NOTHING");
          if (!marked) done = std::move(marked).error();
        }
        break;
      case 4:
        done = db.execute_batch(kStep4Sql);
        break;
      case 5:
        done = migrate_diagnostic_exports(db);
        break;
      case 6:
        // Copies from diagnostic_events, which step 4 has created either in this run or in the one
        // that brought the file to its stored version.
        done = in_deferred_transaction(db, kStep6Sql);
        break;
      case 7:
        done = add_missing_columns(db, kTitleColumns);
        break;
      case 8:
        // Repeats the work of step 7 for a file that enters at 8 without these columns. Where they
        // exist, the call only looks them up.
        done = add_missing_columns(db, kTitleColumns);
        if (done) done = db.execute_batch(kStep8BindingsSql);
        // Comes after the earlier steps because it reads sources.account_id, which step 3 adds. An
        // error here leaves the version unwritten, and the next start seeds again.
        if (done) done = seed_bound_projects(db);
        break;
      case 9:
        done = in_deferred_transaction(db, kStep9Sql);
        break;
      case 10:
        done = db.execute_batch(kStep10Sql);
        break;
      default:
        break;
    }
    // Later steps build on earlier ones, so the first failure ends the run before the version is
    // written.
    if (!done) return done;
  }
  // This number has to agree with kSchemaVersion, which migrate_schema compares against. A lower
  // one would send every start through the ladder again.
  return db.execute_batch("PRAGMA user_version = 12;");
}

}  // namespace

// The caller receives an open database only if the version could be read and any needed upgrade
// went through. On an error the handle is destroyed here along with the local variable.
StoreResult<MetadataDb> migrate_schema(const std::string& path) {
  auto db = MetadataDb::open(path);
  if (!db) return db;
  auto stored = db->user_version();
  if (!stored) return std::move(stored).error();
  if (*stored < kSchemaVersion) {
    if (auto upgraded = run_ladder(*db, *stored); !upgraded) return std::move(upgraded).error();
  }
  // A later version's file is used as it stands; a current one gets the sync-path indexes. They
  // only speed queries up, so a failure to build them does not keep the store from opening.
  if (*stored <= kSchemaVersion) {
    // stored still holds the version from before the ladder, so a file that was just upgraded gets
    // its indexes in the same start.
    if (auto indexed = ensure_sync_operation_indexes(*db); !indexed) {
      qc::log_record(qc::LogLevel::Warn, "quenbrix_companion::db",
                     "event=store.sync_indexes_failed kind=" + indexed.error().kind_word());
    }
  }
  return db;
}

}  // namespace qc::store
