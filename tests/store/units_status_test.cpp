/*
 * Seeds source units and sync operations, uses raw SQL to put them into states such as tombstoned
 * or already synced, then calls the store's queries and compares their results or the stored
 * columns. While no scope is set, the queries under test see rows whose account_id is NULL; a test
 * that calls set_current_scope moves to another account's rows on the same connection. The index
 * test works on a file of its own and closes each handle before the next one opens it, since what
 * it checks happens while the file is being opened.
 */
#include <gtest/gtest.h>

#include "store/sync_indexes.h"
#include "store/sync_status.h"
#include "store/units.h"
#include "store2_support.h"

namespace qc::store {
namespace {

using testing::must;
using testing::RawDb;
using testing::StoreFixture;

struct UnitsTest : StoreFixture, ::testing::Test {
  void SetUp() override { add_source("S", "/novel"); }
};

// The second add_unit repeats the source and external id, so it updates the one row instead of
// adding another. Title, order and hash are overwritten, and a nullopt hash really stores NULL,
// unlike a nullopt document id. The tombstone 5 returns to NULL, while title_generation 4 and
// last_synced_at 9 survive the upsert.
TEST_F(UnitsTest, UpsertKeepsTheMappingAndRevivesTombstones) {
  add_unit("S", "a", "h1", "A", "doc-1", "v1");
  // The values are distinct and not defaults, so a column that the upsert resets by mistake shows
  // up in the comparison below.
  raw.exec("UPDATE source_units SET deleted_at = 5, title_generation = 4, last_synced_at = 9");
  EXPECT_TRUE(must(list_live_units(db, "S")).empty());
  // NULL document id and version keep the stored ones; a new version replaces only the version.
  add_unit("S", "a", std::nullopt, "A2", std::nullopt, "v2", 3);
  EXPECT_EQ(raw.one("SELECT title, order_index, content_hash, quenbrix_document_id,"
                    " quenbrix_version, deleted_at, title_generation, last_synced_at"
                    " FROM source_units"),
            "A2|3|NULL|doc-1|v2|NULL|4|9");
  const auto live = must(list_live_units(db, "S"));
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0].external_id, "a");
}

TEST_F(UnitsTest, ListsAreLiveScopedAndOrdered) {
  add_unit("S", "b", "h", "B", std::nullopt, std::nullopt, 1);
  add_unit("S", "a", "h", "A", std::nullopt, std::nullopt, 1);
  add_unit("S", "c", std::nullopt, "C", std::nullopt, std::nullopt, 0);
  add_unit("S", "d", "h", "D", std::nullopt, std::nullopt, 0);
  raw.exec("UPDATE source_units SET deleted_at = 1 WHERE external_id = 'd'");
  raw.exec("UPDATE source_units SET title_generation = 2 WHERE external_id = 'b'");
  std::vector<std::string> order;
  for (const auto& u : must(list_live_units(db, "S"))) order.push_back(u.id);
  // c has order 0 and leads. a and b tie at 1 and come out by id although b was inserted first. d
  // also has order 0 but is a tombstone, so it is absent from all three lists.
  EXPECT_EQ(order, (std::vector<std::string>{"S:c", "S:a", "S:b"}));
  // c is live but its hash is NULL, so the hash map leaves it out while the generation map still
  // reports it with 0.
  EXPECT_EQ(must(list_unit_hashes(db, "S")), (std::map<std::string, std::string>{{"a", "h"}, {"b", "h"}}));
  EXPECT_EQ(must(list_title_generations(db, "S")), (std::map<std::string, std::int64_t>{{"a", 0}, {"b", 2}, {"c", 0}}));
  // Another scope sees none of them through the scoped lists.
  db.set_current_scope("00000000000000aa");
  EXPECT_TRUE(must(list_live_units(db, "S")).empty());
  EXPECT_TRUE(must(list_title_generations(db, "S")).empty());
  EXPECT_EQ(must(list_unit_hashes(db, "S")).size(), 2u);  // selected by source id alone
}

TEST_F(UnitsTest, RemoteMappingIsWholeOrAbsent) {
  struct Case {
    std::optional<std::string> document, version;
    bool tombstone;
    bool expected;
  };
  // A mapping needs both a document id and a version, and an empty string counts as missing just
  // like NULL. The last case has both values but sits on a tombstone, which also yields no
  // mapping.
  const Case cases[] = {{"d", "v", false, true},           {"d", "", false, false},           {"", "v", false, false},
                        {"d", std::nullopt, false, false}, {std::nullopt, "v", false, false}, {"d", "v", true, false}};
  for (const auto& c : cases) {
    // The row is deleted rather than reused, because an upsert with a nullopt document id or
    // version would keep the values of the previous case.
    raw.exec("DELETE FROM source_units");
    add_unit("S", "a", "h", "A");
    raw.exec("UPDATE source_units SET quenbrix_document_id = " +
             (c.document ? "'" + *c.document + "'" : std::string("NULL")) + ", quenbrix_version = " +
             (c.version ? "'" + *c.version + "'" : std::string("NULL")) + (c.tombstone ? ", deleted_at = 1" : ""));
    auto mapping = must(get_unit_remote_mapping(db, "S", "a"));
    EXPECT_EQ(mapping.has_value(), c.expected);
    if (mapping) {
      EXPECT_EQ(*mapping, (UnitRemoteMapping{"d", "v"}));
    }
  }
  // A unit that does not exist gives an empty optional, not an error: must would not get past an
  // error.
  EXPECT_FALSE(must(get_unit_remote_mapping(db, "S", "missing")));
}

TEST_F(UnitsTest, LookupsForTheRename) {
  add_unit("S", "a", "h", "A", "doc", "1");
  add_unit("S", "b", "h", "B", "doc", "1");
  add_unit("S", "c", "h", "C", "doc", "1");
  raw.exec("UPDATE source_units SET deleted_at = 1 WHERE external_id = 'c'");
  // The document id recorded on several units: the last inserted live one wins.
  EXPECT_EQ(must(find_external_id_by_document(db, "S", "doc")), "b");
  EXPECT_FALSE(must(find_external_id_by_document(db, "S", "nope")));
  EXPECT_EQ(must(find_live_unit_id(db, "S", "a")), "S:a");
  // Unlike the lookup by document id, which answers an empty optional when nothing matches, this
  // one reports a missing live unit as an error, so callers have to handle a tombstone as a
  // failure.
  auto tomb = find_live_unit_id(db, "S", "c");
  ASSERT_FALSE(tomb);
  EXPECT_EQ(tomb.error().text(), "Query returned no rows");
  // The last argument restricts the count to live units: the tombstone c counts as 0 with it and
  // as 1 without it.
  EXPECT_EQ(must(count_units_by_external_id(db, "S", "c", true)), 0);
  EXPECT_EQ(must(count_units_by_external_id(db, "S", "c", false)), 1);
}

struct StatusTest : StoreFixture, ::testing::Test {
  void SetUp() override {
    add_source("S", "/novel");
    add_unit("S", "a");
  }
};

// Each case replaces all operations and compares the whole status: whether something is pending,
// the last sync time and the error code. Unit a has never been synced, so the time stays empty
// throughout. The error comes from the newest operation alone: a failure at time 1 followed by an
// acceptance at time 2 reports none.
TEST_F(StatusTest, ReadsTheScopeOnly) {
  // A null error or scope is written as SQL NULL; a null scope therefore makes the row belong to
  // the state without an account.
  struct Op {
    const char* id;
    const char* status;
    long long created;
    const char* error;
    const char* scope;
  };
  struct Case {
    const char* name;
    std::vector<Op> ops;
    SyncStatus expected;
  };
  const Case cases[] = {
      {"empty", {}, {false, std::nullopt, std::nullopt}},
      {"pending", {{"o1", "pending", 1, nullptr, nullptr}}, {true, std::nullopt, std::nullopt}},
      {"newest failed",
       {{"o1", "accepted", 1, nullptr, nullptr}, {"o2", "failed", 2, "quota", nullptr}},
       {false, std::nullopt, "quota"}},
      {"newest failed without code", {{"o1", "failed", 2, nullptr, nullptr}}, {false, std::nullopt, std::nullopt}},
      {"accepted after a failure",
       {{"o1", "failed", 1, "x", nullptr}, {"o2", "accepted", 2, nullptr, nullptr}},
       {false, std::nullopt, std::nullopt}},
      {"same time, later row wins",
       {{"o1", "accepted", 5, nullptr, nullptr}, {"o2", "failed", 5, "late", nullptr}},
       {false, std::nullopt, "late"}},
      {"other scope ignored",
       {{"o1", "accepted", 1, nullptr, nullptr}, {"o2", "pending", 9, "x", "00000000000000aa"}},
       {false, std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    raw.exec("DELETE FROM sync_operations");
    for (const auto& op : c.ops) {
      // The last two arguments extend the INSERT with more columns and their values, so both start
      // with a comma and must list the same columns in the same order. The key is derived from the
      // id to keep it distinct within a case.
      add_op(op.id, "S", "S:a", op.status, std::string("k") + op.id, op.created, ", error_code, account_id",
             std::string(", ") + (op.error ? std::string("'") + op.error + "'" : "NULL") + ", " +
                 (op.scope ? std::string("'") + op.scope + "'" : "NULL"));
    }
    EXPECT_EQ(must(read_sync_status(db)), c.expected);
  }
}

TEST_F(StatusTest, LastSyncedAtIsTheLatestUnitOfTheScope) {
  add_unit("S", "b");
  // Zero is a real time, the start of the Unix epoch, and must not be mistaken for a unit that was
  // never synced.
  raw.exec("UPDATE source_units SET last_synced_at = 0 WHERE external_id = 'a'");
  EXPECT_EQ(must(read_sync_status(db)).last_synced_at, "1970-01-01T00:00:00Z");
  // Tombstones count; a unit of another scope does not.
  raw.exec("UPDATE source_units SET last_synced_at = 1772357400, deleted_at = 1 WHERE external_id = 'b'");
  raw.exec(
      "INSERT INTO source_units (id, source_id, external_id, last_synced_at, account_id)"
      " VALUES ('S:z', 'S', 'z', 1900000000, '00000000000000aa')");
  EXPECT_EQ(must(read_sync_status(db)).last_synced_at, "2026-03-01T09:30:00Z");
  // The same table now yields another answer: only S:z belongs to this scope, so its 1900000000 is
  // reported and the times of a and b no longer count.
  db.set_current_scope("00000000000000aa");
  EXPECT_EQ(must(read_sync_status(db)).last_synced_at, "2030-03-17T17:46:40Z");
}

// The sync-path indexes come with every current file and change nothing else.
TEST(SyncIndexes, CreatedWhenACurrentFileOpensWithoutChangingRowsOrVersion) {
  testing::TempFolder folder;
  const auto path = folder.file("store.sqlite3");
  { auto db = must(migrate_schema(path)); }
  std::string before;
  {
    RawDb raw(path);
    // With the indexes dropped but the version left as it was, the file looks like a current one
    // that lacks them, so the next open has something to create without having a schema step to
    // run.
    for (const char* name : kSyncOperationIndexNames) raw.exec(std::string("DROP INDEX ") + name);
    raw.exec("INSERT INTO sources (id, platform, canonical_path) VALUES ('S', 'scrivener', '/a')");
    // The snapshot joins all settings, the number of sources and the schema version into one
    // string, so a change in any of them breaks the equality after reopening.
    before = raw.one("SELECT group_concat(key || value_json) FROM settings") + raw.one("SELECT count(*) FROM sources") +
             raw.one("PRAGMA user_version");
  }
  { auto db = must(migrate_schema(path)); }
  RawDb raw(path);
  EXPECT_EQ(raw.one("SELECT group_concat(key || value_json) FROM settings") + raw.one("SELECT count(*) FROM sources") +
                raw.one("PRAGMA user_version"),
            before);
  for (const char* name : kSyncOperationIndexNames) {
    EXPECT_EQ(raw.one(std::string("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name = '") + name + "'"),
              "1")
        << name;
  }
}

}  // namespace
}  // namespace qc::store
