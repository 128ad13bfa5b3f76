// Files of every earlier schema version, built here as each release left them (the ladder's own
// description, step by step), then upgraded by the store.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/metadata_db.h"
#include "store_test_support.h"

namespace qc::store {
// Has to stay outside the unnamed namespace: declared inside it, the name would have internal
// linkage and could not reach a definition in another source file.
void expect_schema_12(const std::string& path);  // schema_test.cpp

namespace {

using testing::RawDb;
using testing::TempFolder;

// The tables of version 1. Columns and indexes of later versions are left out because build_schema
// adds them. The text records a past state, so a new column belongs in a new step and not here, or
// the upgrade of old files would no longer be tested.
const char* kBaseTables = R"sql(
CREATE TABLE sources (id TEXT PRIMARY KEY, platform TEXT NOT NULL, canonical_path TEXT NOT NULL,
  display_name TEXT, fingerprint TEXT, quenbrix_project_id TEXT,
  created_at INTEGER NOT NULL DEFAULT (unixepoch()), updated_at INTEGER NOT NULL DEFAULT (unixepoch()),
  last_seen_at INTEGER, status TEXT NOT NULL DEFAULT 'active', settings_json TEXT);
CREATE TABLE source_units (id TEXT PRIMARY KEY,
  source_id TEXT NOT NULL REFERENCES sources(id) ON DELETE CASCADE, external_id TEXT NOT NULL,
  title TEXT, structure_path_json TEXT, unit_type TEXT, order_index INTEGER NOT NULL DEFAULT 0,
  content_hash TEXT, metadata_json TEXT, quenbrix_document_id TEXT, quenbrix_version TEXT,
  last_synced_at INTEGER, deleted_at INTEGER);
CREATE TABLE sync_operations (id TEXT PRIMARY KEY,
  source_id TEXT NOT NULL REFERENCES sources(id) ON DELETE CASCADE,
  source_unit_id TEXT REFERENCES source_units(id) ON DELETE SET NULL,
  operation_type TEXT NOT NULL, idempotency_key TEXT NOT NULL, content_hash TEXT,
  status TEXT NOT NULL DEFAULT 'pending', attempts INTEGER NOT NULL DEFAULT 0,
  next_retry_at INTEGER, error_code TEXT, created_at INTEGER NOT NULL DEFAULT (unixepoch()));
CREATE TABLE validation_cache (id TEXT PRIMARY KEY,
  source_unit_id TEXT REFERENCES source_units(id) ON DELETE CASCADE, content_hash TEXT NOT NULL,
  canon_version TEXT, validation_mode TEXT, result_json_redacted TEXT,
  issue_count INTEGER NOT NULL DEFAULT 0, created_at INTEGER NOT NULL DEFAULT (unixepoch()),
  expires_at INTEGER, stale_reason TEXT);
CREATE TABLE settings (key TEXT PRIMARY KEY, value_json TEXT NOT NULL,
  updated_at INTEGER NOT NULL DEFAULT (unixepoch()));
CREATE TABLE diagnostic_exports (id TEXT PRIMARY KEY,
  created_at INTEGER NOT NULL DEFAULT (unixepoch()), user_confirmed INTEGER NOT NULL DEFAULT 0,
  included_categories_json TEXT, redaction_version TEXT);
CREATE INDEX idx_source_units_source ON source_units(source_id);
)sql";

// The journals as version 5 had them: the subsystem list lacks 'diagnostics' and the kind list
// lacks 'windowing_destroyed_state', which the two rebuilds below add. AUTOINCREMENT makes SQLite
// remember the highest id it gave out, even after that row is deleted.
const char* kOldJournals = R"sql(
CREATE TABLE diagnostic_events (id INTEGER PRIMARY KEY AUTOINCREMENT,
  subsystem TEXT NOT NULL CHECK (subsystem IN ('parser','watcher','sync','validation','auth','update')),
  code TEXT NOT NULL CHECK (code IN ('update_check_failed','update_install_failed','session_restore_failed','source_parse_failed','source_link_failed','sync_failed','diagnostics_upload_failed')),
  occurred_at INTEGER NOT NULL CHECK (occurred_at >= 0), acknowledged_at INTEGER);
CREATE TABLE crash_events (id INTEGER PRIMARY KEY AUTOINCREMENT,
  kind TEXT NOT NULL CHECK (kind IN ('index_out_of_bounds','unwrap_none','unwrap_err','arithmetic_overflow','divide_by_zero','assertion_failed','borrow_error','abnormal_exit','other')),
  location TEXT NOT NULL CHECK (length(location) <= 64 AND location NOT GLOB '*[/\]*'),
  app_version TEXT NOT NULL CHECK (length(app_version) BETWEEN 1 AND 32 AND app_version NOT GLOB '*[^0-9A-Za-z.+_-]*'),
  digest TEXT NOT NULL CHECK (length(digest) = 16 AND digest NOT GLOB '*[^0-9a-f]*'),
  occurred_at INTEGER NOT NULL CHECK (occurred_at >= 0), acknowledged_at INTEGER);
CREATE INDEX idx_diagnostic_events_time ON diagnostic_events(occurred_at);
CREATE INDEX idx_crash_events_time ON crash_events(occurred_at);
)sql";

// SQLite has no statement to widen a CHECK in place, so the rows move to a new table that then
// takes the old name. SELECT * needs the same columns in the same order on both sides, and the
// index is made again because it went with the dropped table.
const char* kDiagnosticEvents7 = R"sql(
CREATE TABLE diagnostic_events_v7 (id INTEGER PRIMARY KEY AUTOINCREMENT,
  subsystem TEXT NOT NULL CHECK (subsystem IN ('parser','watcher','sync','validation','auth','update','diagnostics')),
  code TEXT NOT NULL CHECK (code IN ('update_check_failed','update_install_failed','session_restore_failed','source_parse_failed','source_link_failed','sync_failed','diagnostics_upload_failed')),
  occurred_at INTEGER NOT NULL CHECK (occurred_at >= 0), acknowledged_at INTEGER);
INSERT INTO diagnostic_events_v7 SELECT * FROM diagnostic_events;
DROP TABLE diagnostic_events;
ALTER TABLE diagnostic_events_v7 RENAME TO diagnostic_events;
CREATE INDEX idx_diagnostic_events_time ON diagnostic_events(occurred_at);
)sql";

// The same kind of rebuild for the crash journal, adding one word to the kind list. Fixtures of
// versions 5 to 9 lack that word, so for them the upgrade has to widen the list itself.
const char* kCrashEvents10 = R"sql(
CREATE TABLE crash_events_v10 (id INTEGER PRIMARY KEY AUTOINCREMENT,
  kind TEXT NOT NULL CHECK (kind IN ('index_out_of_bounds','unwrap_none','unwrap_err','arithmetic_overflow','divide_by_zero','assertion_failed','borrow_error','windowing_destroyed_state','abnormal_exit','other')),
  location TEXT NOT NULL CHECK (length(location) <= 64 AND location NOT GLOB '*[/\]*'),
  app_version TEXT NOT NULL CHECK (length(app_version) BETWEEN 1 AND 32 AND app_version NOT GLOB '*[^0-9A-Za-z.+_-]*'),
  digest TEXT NOT NULL CHECK (length(digest) = 16 AND digest NOT GLOB '*[^0-9a-f]*'),
  occurred_at INTEGER NOT NULL CHECK (occurred_at >= 0), acknowledged_at INTEGER);
INSERT INTO crash_events_v10 SELECT * FROM crash_events;
DROP TABLE crash_events;
ALTER TABLE crash_events_v10 RENAME TO crash_events;
CREATE INDEX idx_crash_events_time ON crash_events(occurred_at);
)sql";

// The schema a release of stored version `v` left behind: every step below `v` applied.
void build_schema(RawDb& raw, int v) {
  // The conditions add up and do not exclude each other: version 7 runs the lines for 1 to 7 in
  // order, and later lines alter tables that earlier ones made. Version 0 gets no table at all.
  if (v >= 1) raw.exec(kBaseTables);
  if (v >= 2) raw.exec("CREATE UNIQUE INDEX idx_sync_ops_idempotency ON sync_operations(idempotency_key);");
  // The inner quotes are part of the value, which is JSON text.
  if (v >= 3) raw.exec("INSERT INTO settings (key, value_json) VALUES ('content_hash_algo', '\"fnv1a\"');");
  if (v >= 4) {
    // The new columns have no default, so rows from before read NULL, the value of rows that
    // belong to no account.
    raw.exec(
        "ALTER TABLE sources ADD COLUMN account_id TEXT;"
        "ALTER TABLE source_units ADD COLUMN account_id TEXT;"
        "ALTER TABLE sync_operations ADD COLUMN account_id TEXT;"
        "ALTER TABLE validation_cache ADD COLUMN account_id TEXT;"
        "CREATE INDEX idx_sources_account ON sources(account_id);"
        "CREATE INDEX idx_source_units_account ON source_units(account_id);"
        "CREATE INDEX idx_sync_ops_account ON sync_operations(account_id);"
        "CREATE INDEX idx_validation_cache_account ON validation_cache(account_id);");
  }
  if (v >= 5) raw.exec(kOldJournals);
  if (v >= 6) {
    // The unique index covers just the rows that have a digest and still wait for their upload, so
    // any number of uploaded exports may share one digest.
    raw.exec(
        "ALTER TABLE diagnostic_exports ADD COLUMN event_ids_json TEXT;"
        "ALTER TABLE diagnostic_exports ADD COLUMN crash_event_id INTEGER;"
        "ALTER TABLE diagnostic_exports ADD COLUMN bundle_digest TEXT;"
        "ALTER TABLE diagnostic_exports ADD COLUMN uploaded_at INTEGER;"
        "CREATE UNIQUE INDEX idx_diagnostic_exports_unacked_digest ON diagnostic_exports(bundle_digest)"
        " WHERE uploaded_at IS NULL AND bundle_digest IS NOT NULL;");
  }
  if (v >= 7) raw.exec(kDiagnosticEvents7);
  if (v >= 8) {
    // SQLite adds a NOT NULL column only with a default that is not NULL, hence DEFAULT 0, which
    // existing units then read.
    raw.exec(
        "ALTER TABLE source_units ADD COLUMN title_generation INTEGER NOT NULL DEFAULT 0;"
        "ALTER TABLE sync_operations ADD COLUMN document_title TEXT;");
  }
  if (v >= 9) {
    // The project is part of the primary key, so the same unit of a source can have one row per
    // project.
    raw.exec(
        "CREATE TABLE unit_project_bindings (source_id TEXT NOT NULL REFERENCES sources(id) ON DELETE CASCADE,"
        " project_id TEXT NOT NULL, external_id TEXT NOT NULL, content_hash TEXT,"
        " quenbrix_document_id TEXT, quenbrix_version TEXT, account_id TEXT,"
        " PRIMARY KEY (source_id, project_id, external_id));"
        "CREATE INDEX idx_unit_project_bindings_account ON unit_project_bindings(account_id);"
        "CREATE INDEX idx_unit_project_bindings_source ON unit_project_bindings(source_id);");
  }
  if (v >= 10) raw.exec(kCrashEvents10);
  // The upgrade starts from this number. No step above belongs to version 11, so its fixture
  // differs from that of version 10 by the number alone.
  raw.exec("PRAGMA user_version = " + std::to_string(v) + ";");
}

// Rows a file of version `v` can hold, so the upgrade can be checked for keeping them.
void add_rows(RawDb& raw, int v) {
  // Version 0 has no tables to put rows in.
  if (v < 1) return;
  // account_id came with version 4, so naming the column in an older file would make the insert
  // fail.
  const bool scoped = v >= 4;
  raw.exec(std::string("INSERT INTO sources (id, platform, canonical_path, quenbrix_project_id") +
           (scoped ? ", account_id" : "") + ") VALUES ('src-1', 'scrivener', '/m/a.scriv', 'P1'" +
           (scoped ? ", NULL" : "") + ");");
  // The unit refers to the source and the operation below refers to both, so the rows go in with
  // the parents first.
  raw.exec(
      "INSERT INTO source_units (id, source_id, external_id, title, content_hash) "
      "VALUES ('src-1:u1', 'src-1', 'u1', 'Chapter', '00000000000000ab');");
  raw.exec(
      "INSERT INTO sync_operations (id, source_id, source_unit_id, operation_type, idempotency_key) "
      "VALUES ('op1', 'src-1', 'src-1:u1', 'upsert', 'key-1');");
  // A setting the upgrade has no business with, to show that unrelated keys survive.
  raw.exec("INSERT INTO settings (key, value_json) VALUES ('notifications', '\"on\"');");
  if (v >= 5) {
    // Ids 3 and 9 leave gaps, so a rebuild that numbered the rows anew would show. One row is
    // unacknowledged and one is not, so both forms of acknowledged_at get copied.
    raw.exec(
        "INSERT INTO diagnostic_events (id, subsystem, code, occurred_at, acknowledged_at) VALUES "
        "(3, 'sync', 'sync_failed', 100, NULL), (9, 'parser', 'source_parse_failed', 200, 250);");
    raw.exec(
        "INSERT INTO crash_events (id, kind, location, app_version, digest, occurred_at, acknowledged_at) "
        "VALUES (4, 'other', 'state:12', '0.1.2', '0123456789abcdef', 300, 350);");
    // Later rows the retention deleted: their ids were handed out and must stay used.
    raw.exec(
        "INSERT INTO diagnostic_events (id, subsystem, code, occurred_at) VALUES (20, 'sync', 'sync_failed', 1);"
        "DELETE FROM diagnostic_events WHERE id = 20;"
        "INSERT INTO crash_events (id, kind, location, app_version, digest, occurred_at) "
        "VALUES (30, 'other', 'unknown', '1', '0000000000000000', 1);"
        "DELETE FROM crash_events WHERE id = 30;");
  }
}

// The RawDb is local, so it is gone before a test upgrades the file at this path.
void build_fixture(const std::string& path, int v) {
  RawDb raw(path);
  build_schema(raw, v);
  add_rows(raw, v);
}

TEST(UpgradeLadder, EveryEarlierVersionReachesTheFullSchemaWithItsRows) {
  // The ladder ends at version 12, so 11 is the last version with something left to upgrade; 0 is
  // a file without tables.
  for (int v = 0; v <= 11; ++v) {
    SCOPED_TRACE("stored version " + std::to_string(v));
    TempFolder folder;
    const auto path = folder.file("companion.sqlite3");
    build_fixture(path, v);
    {
      // The upgraded database goes out of scope with this block, so the checks below look at the
      // file on their own connection.
      auto db = migrate_schema(path);
      ASSERT_TRUE(db) << db.error().text();
    }
    expect_schema_12(path);
    RawDb raw(path);
    // Files before version 3 lack this setting and must receive it; the later fixtures hold it
    // already and must keep it.
    EXPECT_EQ(raw.one("SELECT value_json FROM settings WHERE key = 'content_hash_algo'"), "\"fnv1a\"");
    // The flag is for versions 1 to 3, whose tables existed before the account columns. Version 0
    // had no rows to adopt, and version 4 already has the columns.
    EXPECT_EQ(raw.one("SELECT count(*) FROM settings WHERE key = 'legacy_adoption_pending'"),
              (v >= 1 && v <= 3) ? "1" : "0");
    if (v >= 1 && v <= 3) {
      EXPECT_EQ(raw.one("SELECT value_json FROM settings WHERE key = 'legacy_adoption_pending'"), "true");
    }
    // add_rows wrote nothing into version 0, so there are no rows to compare.
    if (v == 0) continue;
    EXPECT_EQ(raw.one("SELECT id, platform, canonical_path, coalesce(account_id, 'NULL') FROM sources"),
              "src-1|scrivener|/m/a.scriv|NULL");
    // The hash is text and keeps its leading zeros; title_generation 0 is the default, for
    // fixtures that had the column and for those that gained it.
    EXPECT_EQ(raw.one("SELECT id, title, content_hash, title_generation FROM source_units"),
              "src-1:u1|Chapter|00000000000000ab|0");
    EXPECT_EQ(raw.one("SELECT id, idempotency_key, coalesce(document_title, 'NULL') FROM sync_operations"),
              "op1|key-1|NULL");
    EXPECT_EQ(raw.one("SELECT value_json FROM settings WHERE key = 'notifications'"), "\"on\"");
    // Sources linked before bindings existed get their bound project, under their scope's key.
    EXPECT_EQ(raw.one("SELECT value_json FROM settings WHERE key = 'sync_bound_project:src-1'"),
              v <= 8 ? "P1" : "<none>");
    if (v >= 5) {
      EXPECT_EQ(raw.rows("SELECT id, subsystem, code, occurred_at, coalesce(acknowledged_at, 'NULL') "
                         "FROM diagnostic_events ORDER BY id"),
                (std::vector<std::string>{"3|sync|sync_failed|100|NULL", "9|parser|source_parse_failed|200|250"}));
      EXPECT_EQ(raw.rows("SELECT id, kind, location, app_version, digest, occurred_at, acknowledged_at "
                         "FROM crash_events"),
                std::vector<std::string>{"4|other|state:12|0.1.2|0123456789abcdef|300|350"});
      // The CHECKs refuse 'diagnostics' before version 7 and 'windowing_destroyed_state' before
      // version 10, so these inserts succeed just when both lists were widened. They give no id,
      // which leaves the numbering to SQLite.
      raw.exec(
          "INSERT INTO diagnostic_events (subsystem, code, occurred_at) VALUES ('diagnostics', 'sync_failed', 5);"
          "INSERT INTO crash_events (kind, location, app_version, digest, occurred_at) "
          "VALUES ('windowing_destroyed_state', 'unknown', '1', '0000000000000000', 5);");
      // Id 20 was given out and its row deleted, so the next id is 21. A rebuild that lost the
      // counter would go on from the highest row, 9, and give 10.
      EXPECT_EQ(raw.one("SELECT max(id) FROM diagnostic_events"), "21");
      // Likewise 31 follows the deleted 30; counting from the remaining crash 4 would give 5.
      EXPECT_EQ(raw.one("SELECT max(id) FROM crash_events"), "31");
    }
  }
}

// Two pending rows with digest d1 would keep the unique index from being created, so the upgrade
// has to delete one of them first.
TEST(UpgradeLadder, Version5KeepsTheOlderOfTwoUnuploadedExportsOfOneDigest) {
  TempFolder folder;
  const auto path = folder.file("companion.sqlite3");
  {
    RawDb raw(path);
    // Two of the export columns are added by hand after this call, so the upgrade step that brings
    // them must cope with columns that already exist.
    build_schema(raw, 5);
    // A release before version 5 had some of the export columns and a plain digest index.
    raw.exec(
        "ALTER TABLE diagnostic_exports ADD COLUMN bundle_digest TEXT;"
        "ALTER TABLE diagnostic_exports ADD COLUMN uploaded_at INTEGER;"
        "CREATE INDEX idx_diagnostic_exports_digest ON diagnostic_exports(bundle_digest);"
        "INSERT INTO diagnostic_exports (id, bundle_digest, uploaded_at) VALUES "
        "('older', 'd1', NULL), ('newer', 'd1', NULL), ('sent', 'd1', 7), ('sent2', 'd1', 8),"
        "('other', 'd2', NULL), ('nodigest', NULL, NULL), ('nodigest2', NULL, NULL);");
  }
  ASSERT_TRUE(migrate_schema(path));
  RawDb raw(path);
  EXPECT_EQ(raw.one("PRAGMA user_version"), "12");
  // Reads both properties of the index: a unique index over all rows would fail on 'sent' and
  // 'sent2', which share d1. The word unique is quoted because it is an SQL keyword.
  EXPECT_EQ(raw.one("SELECT \"unique\", partial FROM pragma_index_list('diagnostic_exports') "
                    "WHERE name = 'idx_diagnostic_exports_unacked_digest'"),
            "1|1");
  // The rowid order is the order of insertion, which makes 'older' the first of the pair. 'newer'
  // alone is gone: 'sent' and 'sent2' are uploaded, and rows without a digest are no duplicates of
  // each other.
  EXPECT_EQ(raw.rows("SELECT id FROM diagnostic_exports ORDER BY rowid"),
            (std::vector<std::string>{"older", "sent", "sent2", "other", "nodigest", "nodigest2"}));
  // The partial index takes the place of the plain one, which must not remain beside it.
  EXPECT_EQ(raw.one("SELECT count(*) FROM sqlite_master WHERE name = 'idx_diagnostic_exports_digest'"), "0");
}

TEST(UpgradeLadder, Version7SeedsBoundProjectsUnderEachScopeAndKeepsStoredOnes) {
  TempFolder folder;
  const auto path = folder.file("companion.sqlite3");
  {
    RawDb raw(path);
    build_schema(raw, 7);
    // src-a and src-b need a seeded setting, one without an account and one with. src-c already
    // has a stored value that differs from its project P3, and src-d and src-e have an empty and a
    // NULL project.
    raw.exec(
        "INSERT INTO sources (id, platform, canonical_path, quenbrix_project_id, account_id) VALUES "
        "('src-a', 'scrivener', '/a', 'P1', NULL),"
        "('acct:5555aaaa5555aaaa:src-b', 'final_draft', '/b', 'P2', '5555aaaa5555aaaa'),"
        "('src-c', 'scrivener', '/c', 'P3', NULL),"
        "('src-d', 'scrivener', '/d', '', NULL), ('src-e', 'scrivener', '/e', NULL, NULL);"
        "INSERT INTO settings (key, value_json) VALUES ('sync_bound_project:src-c', 'P-kept');");
  }
  ASSERT_TRUE(migrate_schema(path));
  RawDb raw(path);
  // An account's key is its scope prefix, the setting's name and the source id. The id of src-b
  // carries the prefix itself, so it appears twice, and the leading % is what finds that key.
  // src-d and src-e left no key, and P-kept was not replaced by P3.
  EXPECT_EQ(raw.rows("SELECT key, value_json FROM settings WHERE key LIKE '%sync_bound_project%' ORDER BY key"),
            (std::vector<std::string>{"acct:5555aaaa5555aaaa:sync_bound_project:acct:5555aaaa5555aaaa:src-b|P2",
                                      "sync_bound_project:src-a|P1", "sync_bound_project:src-c|P-kept"}));
}

// A run that fails part way leaves the stored version in place; once the cause is gone the next
// start enters the ladder at the same step and must get through the steps that already ran.
TEST(UpgradeLadder, AnInterruptedUpgradeCompletesOnTheNextRun) {
  struct Case {
    int version;
    const char* obstacle;  // makes a step after the column additions fail
    const char* removal;
    const char* error;
  };
  const Case cases[] = {
      // Fails at step 4, after step 3 added the account columns.
      {2, "CREATE TABLE diagnostic_events (id INTEGER PRIMARY KEY);", "DROP TABLE diagnostic_events;",
       "no such column: occurred_at"},
      // Fails at step 8, after step 7 added the title columns (and step 6 rebuilt the journal).
      {6, "CREATE TABLE unit_project_bindings (source_id TEXT);", "DROP TABLE unit_project_bindings;",
       "no such column: account_id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("stored version " + std::to_string(c.version));
    TempFolder folder;
    const auto path = folder.file("companion.sqlite3");
    build_fixture(path, c.version);
    { RawDb(path).exec(c.obstacle); }

    auto failed = migrate_schema(path);
    ASSERT_FALSE(failed);
    // The obstacle has the expected table name but lacks a column, so the upgrade stops at a
    // statement that uses the column and not at the creation of the table.
    EXPECT_EQ(failed.error().text(), c.error);
    {
      RawDb raw(path);
      // The steps before the failure have already changed the file, yet the number stays where it
      // was, so the next run goes through them again.
      EXPECT_EQ(raw.one("PRAGMA user_version"), std::to_string(c.version));
      // Takes away the obstacle alone; the columns added by the failed run stay in the file.
      raw.exec(c.removal);
    }
    // Adding an existing column is an error in SQLite, so the repeated steps have to notice what
    // the first run left behind.
    auto again = migrate_schema(path);
    ASSERT_TRUE(again) << again.error().text();
    expect_schema_12(path);
    RawDb raw(path);
    EXPECT_EQ(raw.one("SELECT id, title FROM source_units"), "src-1:u1|Chapter");
    // The fixture of version 6 holds events 3 and 9, which must survive the failed run and the
    // repeated one. Version 2 had no journal to fill.
    if (c.version >= 5) {
      EXPECT_EQ(raw.one("SELECT count(*) FROM diagnostic_events"), "2");
    }
  }
}

TEST(UpgradeLadder, AFailedJournalRebuildRollsBackCompletely) {
  TempFolder folder;
  const auto path = folder.file("companion.sqlite3");
  // Version 9 stands just before the crash journal's rebuild, and its fixture holds crash 4, a
  // valid row, beside the bad one added next.
  build_fixture(path, 9);
  {
    // A row the final CHECK refuses: the copy fails and the rebuild must leave the table as it was.
    RawDb raw(path);
    raw.exec(
        "PRAGMA ignore_check_constraints = ON;"
        "INSERT INTO crash_events (id, kind, location, app_version, digest, occurred_at) "
        "VALUES (5, 'bogus', 'unknown', '1', '0000000000000000', 1);");
  }
  auto failed = migrate_schema(path);
  ASSERT_FALSE(failed);
  // The quoted list contains 'windowing_destroyed_state', which the table of version 9 lacks, so
  // it was the new table that refused the row during the copy.
  EXPECT_EQ(failed.error().text(),
            "CHECK constraint failed: kind IN "
            "('index_out_of_bounds','unwrap_none','unwrap_err','arithmetic_overflow','divide_by_zero','assertion_"
            "failed','borrow_error','windowing_destroyed_state','abnormal_exit','other')");
  RawDb raw(path);
  EXPECT_EQ(raw.one("PRAGMA user_version"), "9");
  // A half-made copy with a name such as crash_events_v10 would match this pattern and be listed.
  // The index does not match, as its name starts with idx_.
  EXPECT_EQ(raw.rows("SELECT name FROM sqlite_master WHERE name LIKE 'crash_events%' ORDER BY name"),
            std::vector<std::string>{"crash_events"});
  // The valid row and the refused one are both still in the old table, so nothing was lost to the
  // attempt.
  EXPECT_EQ(raw.rows("SELECT id FROM crash_events ORDER BY id"), (std::vector<std::string>{"4", "5"}));
}

}  // namespace
}  // namespace qc::store
