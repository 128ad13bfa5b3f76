/*
 * Pins the layout a store file must have at schema version 12 and checks that SQLite itself
 * upholds the constraints in it. The expected columns and indexes are strings joined with "|", the
 * same form RawDb::rows returns, so a whole table compares as one vector. expect_schema_12 needs
 * only a path and reads the file over its own raw connection, whatever produced it. The tests let
 * migrate_schema create a file, write to it with plain SQL through the store's connection, and
 * mostly read it back through RawDb, which sees the rows because each statement commits on its
 * own.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "store/metadata_db.h"
#include "store/sync_indexes.h"
#include "store_test_support.h"

namespace qc::store {

using testing::open_fresh;
using testing::RawDb;
using testing::TempFolder;

// name|type|notnull|default|pk of each column, in table order, as a current file holds them.
static const std::map<std::string, std::vector<std::string>> kSchema12 = {
    {"sources",
     {"id|TEXT|0|NULL|1", "platform|TEXT|1|NULL|0", "canonical_path|TEXT|1|NULL|0", "display_name|TEXT|0|NULL|0",
      "fingerprint|TEXT|0|NULL|0", "quenbrix_project_id|TEXT|0|NULL|0", "created_at|INTEGER|1|unixepoch()|0",
      "updated_at|INTEGER|1|unixepoch()|0", "last_seen_at|INTEGER|0|NULL|0", "status|TEXT|1|'active'|0",
      "settings_json|TEXT|0|NULL|0", "account_id|TEXT|0|NULL|0"}},
    {"source_units",
     {"id|TEXT|0|NULL|1", "source_id|TEXT|1|NULL|0", "external_id|TEXT|1|NULL|0", "title|TEXT|0|NULL|0",
      "structure_path_json|TEXT|0|NULL|0", "unit_type|TEXT|0|NULL|0", "order_index|INTEGER|1|0|0",
      "content_hash|TEXT|0|NULL|0", "metadata_json|TEXT|0|NULL|0", "quenbrix_document_id|TEXT|0|NULL|0",
      "quenbrix_version|TEXT|0|NULL|0", "last_synced_at|INTEGER|0|NULL|0", "deleted_at|INTEGER|0|NULL|0",
      "account_id|TEXT|0|NULL|0", "title_generation|INTEGER|1|0|0"}},
    {"sync_operations",
     {"id|TEXT|0|NULL|1", "source_id|TEXT|1|NULL|0", "source_unit_id|TEXT|0|NULL|0", "operation_type|TEXT|1|NULL|0",
      "idempotency_key|TEXT|1|NULL|0", "content_hash|TEXT|0|NULL|0", "status|TEXT|1|'pending'|0",
      "attempts|INTEGER|1|0|0", "next_retry_at|INTEGER|0|NULL|0", "error_code|TEXT|0|NULL|0",
      "created_at|INTEGER|1|unixepoch()|0", "account_id|TEXT|0|NULL|0", "document_title|TEXT|0|NULL|0"}},
    {"validation_cache",
     {"id|TEXT|0|NULL|1", "source_unit_id|TEXT|0|NULL|0", "content_hash|TEXT|1|NULL|0", "canon_version|TEXT|0|NULL|0",
      "validation_mode|TEXT|0|NULL|0", "result_json_redacted|TEXT|0|NULL|0", "issue_count|INTEGER|1|0|0",
      "created_at|INTEGER|1|unixepoch()|0", "expires_at|INTEGER|0|NULL|0", "stale_reason|TEXT|0|NULL|0",
      "account_id|TEXT|0|NULL|0"}},
    {"settings", {"key|TEXT|0|NULL|1", "value_json|TEXT|1|NULL|0", "updated_at|INTEGER|1|unixepoch()|0"}},
    {"diagnostic_exports",
     {"id|TEXT|0|NULL|1", "created_at|INTEGER|1|unixepoch()|0", "user_confirmed|INTEGER|1|0|0",
      "included_categories_json|TEXT|0|NULL|0", "redaction_version|TEXT|0|NULL|0", "event_ids_json|TEXT|0|NULL|0",
      "crash_event_id|INTEGER|0|NULL|0", "bundle_digest|TEXT|0|NULL|0", "uploaded_at|INTEGER|0|NULL|0"}},
    {"diagnostic_events",
     {"id|INTEGER|0|NULL|1", "subsystem|TEXT|1|NULL|0", "code|TEXT|1|NULL|0", "occurred_at|INTEGER|1|NULL|0",
      "acknowledged_at|INTEGER|0|NULL|0"}},
    {"crash_events",
     {"id|INTEGER|0|NULL|1", "kind|TEXT|1|NULL|0", "location|TEXT|1|NULL|0", "app_version|TEXT|1|NULL|0",
      "digest|TEXT|1|NULL|0", "occurred_at|INTEGER|1|NULL|0", "acknowledged_at|INTEGER|0|NULL|0"}},
    {"unit_project_bindings",
     {"source_id|TEXT|1|NULL|1", "project_id|TEXT|1|NULL|2", "external_id|TEXT|1|NULL|3", "content_hash|TEXT|0|NULL|0",
      "quenbrix_document_id|TEXT|0|NULL|0", "quenbrix_version|TEXT|0|NULL|0", "account_id|TEXT|0|NULL|0"}},
    {"source_identity_decisions",
     {"account_id|TEXT|1|''|1", "canonical_path|TEXT|1|NULL|2", "fingerprint|TEXT|1|NULL|3", "choice|TEXT|1|NULL|0",
      "decided_at|INTEGER|1|unixepoch()|0"}},
};

// index|table|unique|partial
static const std::vector<std::string> kIndexes12 = {
    "idx_crash_events_time|crash_events|0|0",
    "idx_diagnostic_events_time|diagnostic_events|0|0",
    "idx_diagnostic_exports_unacked_digest|diagnostic_exports|1|1",
    "idx_source_units_account|source_units|0|0",
    "idx_source_units_source|source_units|0|0",
    "idx_sources_account|sources|0|0",
    "idx_sync_ops_account|sync_operations|0|0",
    "idx_sync_ops_idempotency|sync_operations|1|0",
    "idx_unit_project_bindings_account|unit_project_bindings|0|0",
    "idx_unit_project_bindings_source|unit_project_bindings|0|0",
    "idx_validation_cache_account|validation_cache|0|0",
};

// The sync-path indexes the store adds when it opens a current file (checked on their own).
std::string sync_index_list() {
  std::string list;
  for (const char* name : kSyncOperationIndexNames) {
    // Builds a list such as 'a', 'b' to stand inside NOT IN (...). The names go into the SQL
    // unescaped, so an index name must not contain a quote.
    list += (list.empty() ? "'" : ", '") + std::string(name) + "'";
  }
  return list;
}

// Checks a file against the full schema at version 12; shared with the ladder tests.
void expect_schema_12(const std::string& path) {
  // Opening a path that does not exist creates an empty database, so a wrong path shows up as
  // user_version "0" rather than as an open error.
  RawDb raw(path);
  EXPECT_EQ(raw.one("PRAGMA user_version"), "12");
  std::vector<std::string> tables = raw.rows(
      "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
      "ORDER BY name");
  std::vector<std::string> expected_tables;
  // The map iterates in byte order of its keys, which matches ORDER BY name above; an unordered
  // container here would break the comparison.
  for (const auto& [name, columns] : kSchema12) expected_tables.push_back(name);
  EXPECT_EQ(tables, expected_tables);
  for (const auto& [name, columns] : kSchema12) {
    // table_info yields the columns in table order, so a moved column fails as well as a changed
    // one. A text default keeps its SQL quotes, as in "status|TEXT|1|'active'|0". The last field
    // is the column's position in the primary key, not a flag: unit_project_bindings has 1, 2 and
    // 3 for its three key columns.
    EXPECT_EQ(raw.rows("SELECT name, type, \"notnull\", coalesce(dflt_value, 'NULL'), pk FROM "
                       "pragma_table_info('" +
                       name + "')"),
              columns)
        << name;
  }
  // Origin 'c' keeps indexes made by CREATE INDEX and drops the automatic ones behind PRIMARY KEY
  // and UNIQUE constraints, whose names SQLite chooses. The sync-path indexes are left out by
  // name, so a change to them does not disturb this list.
  EXPECT_EQ(raw.rows("SELECT il.name, m.tbl_name, il.\"unique\", il.partial FROM sqlite_master m, "
                     "pragma_index_list(m.tbl_name) il WHERE m.type = 'index' AND m.name = il.name "
                     "AND il.origin = 'c' AND il.name NOT IN (" +
                     sync_index_list() + ") ORDER BY il.name"),
            kIndexes12);
  // With no triggers in the file, the cascades tested below can come only from the foreign keys.
  EXPECT_EQ(raw.rows("SELECT name FROM sqlite_master WHERE type IN ('view', 'trigger')").size(), 0u);
}

namespace {

TEST(Schema, NewFileReachesVersion12WithTheFullSchema) {
  TempFolder folder;
  const auto path = folder.file("companion.sqlite3");
  {
    // The inner block destroys the store's connection before the file is checked from outside.
    auto db = migrate_schema(path);
    ASSERT_TRUE(db) << db.error().text();
    EXPECT_FALSE(db->current_scope().has_value());
    auto version = db->user_version();
    ASSERT_TRUE(version);
    EXPECT_EQ(*version, 12);
  }
  expect_schema_12(path);
  RawDb raw(path);
  // The one row a new file starts with. Its value is JSON text, so the double quotes are part of
  // what is stored.
  EXPECT_EQ(raw.rows("SELECT key, value_json FROM settings"), std::vector<std::string>{"content_hash_algo|\"fnv1a\""});
}

TEST(Schema, ForeignKeysAreEnforcedAndCascade) {
  TempFolder folder;
  auto db = open_fresh(folder);
  // o3 belongs to source s2 but names a unit of s1. That mix separates the two references of an
  // operation: losing the unit must only clear source_unit_id, while losing the source must remove
  // the row.
  ASSERT_TRUE(db.execute_batch(R"sql(
    INSERT INTO sources (id, platform, canonical_path) VALUES ('s1', 'scrivener', '/a'), ('s2', 'scrivener', '/b');
    INSERT INTO source_units (id, source_id, external_id) VALUES ('s1:u1', 's1', 'u1'), ('s1:u2', 's1', 'u2');
    INSERT INTO sync_operations (id, source_id, source_unit_id, operation_type, idempotency_key)
      VALUES ('o1', 's1', 's1:u1', 'upsert', 'k1'), ('o2', 's2', NULL, 'upsert', 'k2');
    INSERT INTO sync_operations (id, source_id, source_unit_id, operation_type, idempotency_key)
      VALUES ('o3', 's2', 's1:u2', 'upsert', 'k3');
    INSERT INTO validation_cache (id, source_unit_id, content_hash) VALUES ('v1', 's1:u2', 'h');
    INSERT INTO unit_project_bindings (source_id, project_id, external_id) VALUES ('s1', 'p', 'u1');
  )sql"));
  // SQLite switches foreign key enforcement per connection, so this insert also shows that the
  // store's own connection has it on.
  auto orphan = db.execute("INSERT INTO source_units (id, source_id, external_id) VALUES ('x:u', 'missing', 'u')");
  ASSERT_FALSE(orphan);
  EXPECT_EQ(orphan.error().text(), "FOREIGN KEY constraint failed");

  // Deleting a unit keeps the operations that named it, with the reference cleared.
  ASSERT_TRUE(db.execute("DELETE FROM source_units WHERE id = 's1:u2'"));
  RawDb raw(db.path());
  EXPECT_EQ(raw.one("SELECT coalesce(source_unit_id, 'NULL') FROM sync_operations WHERE id = 'o3'"), "NULL");
  // v1 named the deleted unit. Unlike an operation, a cached validation goes away with its unit.
  EXPECT_EQ(raw.one("SELECT count(*) FROM validation_cache"), "0");

  // Removes the remaining unit s1:u1, the operation o1 and the binding in one statement. o2 and o3
  // stay because their source is s2, even though o3 once named a unit of s1.
  ASSERT_TRUE(db.execute("DELETE FROM sources WHERE id = 's1'"));
  EXPECT_EQ(raw.rows("SELECT id FROM source_units"), std::vector<std::string>{});
  EXPECT_EQ(raw.rows("SELECT id FROM sync_operations ORDER BY id"), (std::vector<std::string>{"o2", "o3"}));
  EXPECT_EQ(raw.one("SELECT count(*) FROM unit_project_bindings"), "0");
}

TEST(Schema, CrashJournalChecksHoldWithoutTheStoreChecks) {
  TempFolder folder;
  auto db = open_fresh(folder);
  struct Case {
    const char* location;
    const char* app_version;
    const char* digest;
    std::int64_t occurred_at;
    bool accepted;
  };
  // The first row is accepted and each later one changes a single field of it, so a refusal points
  // at one check: a slash or backslash in the location, an uppercase or 15-digit digest, a space
  // in the version or an empty one, a negative time.
  const Case cases[] = {
      {"state:12", "0.1.24", "0123456789abcdef", 5, true},
      {"src/state:12", "0.1.24", "0123456789abcdef", 5, false},
      {"src\\state:12", "0.1.24", "0123456789abcdef", 5, false},
      {"state:12", "0.1.24", "0123456789ABCDEF", 5, false},
      {"state:12", "0.1.24", "0123456789abcde", 5, false},
      {"state:12", "0.1 24", "0123456789abcdef", 5, false},
      {"state:12", "", "0123456789abcdef", 5, false},
      {"state:12", "0.1.24", "0123456789abcdef", -1, false},
  };
  for (const auto& c : cases) {
    auto stmt = db.prepare(
        "INSERT INTO crash_events (kind, location, app_version, digest, occurred_at) "
        "VALUES ('other', ?1, ?2, ?3, ?4)");
    ASSERT_TRUE(stmt);
    stmt->bind_text(1, c.location).bind_text(2, c.app_version).bind_text(3, c.digest);
    stmt->bind_int(4, c.occurred_at);
    auto inserted = stmt->run();
    EXPECT_EQ(inserted.ok(), c.accepted) << c.location << " " << c.app_version << " " << c.digest;
    // Only a refused insert has an error to read; a row accepted by mistake has already failed the
    // expectation above.
    if (!c.accepted && !inserted) {
      // An extended result code keeps the primary code in its low byte. SQLITE_CONSTRAINT_CHECK is
      // 275, and 275 & 0xff gives 19, which is SQLITE_CONSTRAINT.
      EXPECT_EQ((inserted.error().sqlite_code() & 0xff), SQLITE_CONSTRAINT);
    }
  }
  // Also covers the lower edge of the time check: 0 is accepted where -1 was refused.
  auto windowing = db.execute(
      "INSERT INTO crash_events (kind, location, app_version, digest, occurred_at) VALUES "
      "('windowing_destroyed_state', 'unknown', '1', '0000000000000000', 0)");
  EXPECT_TRUE(windowing);
  auto diagnostics = db.execute(
      "INSERT INTO diagnostic_events (subsystem, code, occurred_at) VALUES "
      "('diagnostics', 'sync_failed', 0)");
  EXPECT_TRUE(diagnostics);
}

TEST(Schema, PartialUniqueIndexAllowsOneUnuploadedExportPerDigest) {
  TempFolder folder;
  auto db = open_fresh(folder);
  ASSERT_TRUE(db.execute("INSERT INTO diagnostic_exports (id, bundle_digest) VALUES ('e1', 'd')"));
  // The id differs from the first row's, so only the digest can collide.
  auto second = db.execute("INSERT INTO diagnostic_exports (id, bundle_digest) VALUES ('e2', 'd')");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text(), "UNIQUE constraint failed: diagnostic_exports.bundle_digest");
  // Setting uploaded_at takes e1 out of the partial index, which frees the digest 'd' for the same
  // insert that failed before.
  ASSERT_TRUE(db.execute("UPDATE diagnostic_exports SET uploaded_at = 1 WHERE id = 'e1'"));
  EXPECT_TRUE(db.execute("INSERT INTO diagnostic_exports (id, bundle_digest) VALUES ('e2', 'd')"));
}

}  // namespace
}  // namespace qc::store
