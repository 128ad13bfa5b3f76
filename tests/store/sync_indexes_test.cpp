#include <gtest/gtest.h>
#include <sqlite3.h>

#include <random>
#include <string>
#include <vector>

#include "store/store_try.h"
#include "store/sync_indexes.h"
#include "store/sync_operations.h"
#include "store2_support.h"

namespace qc::store {
namespace {

using testing::must;
using testing::RawDb;
using testing::StoreFixture;
using testing::TempFolder;

std::string index_row(RawDb& raw, const std::string& name) {
  return raw.one(
      "SELECT count(*) || '|' || coalesce(max(il.partial), '-') FROM sqlite_master m,"
      " pragma_index_list('sync_operations') il WHERE m.type = 'index' AND m.name = il.name"
      " AND m.name = '" +
      name + "'");
}

// A file as the release before this one left it: a unit's operations indexed over every status.
TEST(SyncIndexes, AFileWithTheReplacedIndexGainsThePendingIndexAndLosesTheOldOne) {
  TempFolder folder;
  const auto path = folder.file("store.sqlite3");
  { auto db = must(migrate_schema(path)); }
  std::string before;
  {
    RawDb raw(path);
    raw.exec("DROP INDEX idx_sync_ops_unit_pending");
    raw.exec(std::string("CREATE INDEX ") + kReplacedSyncOperationIndexName +
             " ON sync_operations(source_unit_id, status, created_at)");
    raw.exec("INSERT INTO sources (id, platform, canonical_path) VALUES ('S', 'scrivener', '/a')");
    raw.exec("INSERT INTO source_units (id, source_id, external_id) VALUES ('S:a', 'S', 'a')");
    raw.exec(
        "INSERT INTO sync_operations (id, source_id, source_unit_id, operation_type,"
        " idempotency_key, status) VALUES ('o1', 'S', 'S:a', 'update', 'k1', 'pending'),"
        " ('o2', 'S', 'S:a', 'update', 'k2', 'accepted')");
    before = raw.one("SELECT group_concat(id || status) FROM sync_operations") + raw.one("PRAGMA user_version");
  }
  { auto db = must(migrate_schema(path)); }
  RawDb raw(path);
  EXPECT_EQ(index_row(raw, "idx_sync_ops_unit_pending"), "1|1");
  EXPECT_EQ(index_row(raw, kReplacedSyncOperationIndexName), "0|-");
  EXPECT_EQ(raw.one("SELECT group_concat(id || status) FROM sync_operations") + raw.one("PRAGMA user_version"), before);
  // Only the pending row is in the partial index.
  EXPECT_EQ(raw.one("SELECT count(*) FROM sync_operations INDEXED BY idx_sync_ops_unit_pending"
                    " WHERE source_unit_id = 'S:a' AND status = 'pending'"),
            "1");
}

// Accepting a batch changes one row per unit; with years of accepted operations behind each unit
// it must still rewrite about as many pages as it does in a young store, or every sync of a
// long-used manuscript pays for its whole history.
struct CompletionPages : StoreFixture, ::testing::Test {
  static constexpr int kUnits = 40;

  void SetUp() override {
    add_source("S", "/novel");
    add_source("T", "/other");
    for (int u = 0; u < kUnits; ++u) {
      add_unit("S", "u" + std::to_string(u), "h0", "U");
      add_unit("T", "u" + std::to_string(u), "h0", "U");
    }
  }

  // Accepted and failed operations of both sources, in random order over units and times.
  void add_history(int rows) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> any_unit(0, kUnits - 1), percent(0, 99);
    raw.exec("BEGIN");
    for (int i = 0; i < rows; ++i) {
      const std::string source = percent(random) < 50 ? "S" : "T";
      const std::string n = std::to_string(i);
      raw.exec(
          "INSERT INTO sync_operations (id, source_id, source_unit_id, operation_type,"
          " idempotency_key, content_hash, status, attempts, created_at) VALUES ('h" +
          n + "', '" + source + "', '" + source + ":u" + std::to_string(any_unit(random)) + "', 'update', 'h" + n +
          "', 'h', '" + (percent(random) < 15 ? "failed" : "accepted") + "', 1, " +
          std::to_string(1000 + percent(random)) + ")");
    }
    raw.exec("COMMIT");
  }

  int pages_written_by_completion() {
    must(with_transaction(db, TransactionKind::Deferred, [&]() -> StoreStatus {
      for (int u = 0; u < kUnits; ++u) {
        const std::string id = "S:u" + std::to_string(u);
        STORE_TRY(enqueue_sync_operation(db, "S", id, "update", id + ":batch", "h1", "Title"));
      }
      return {};
    }));
    int current = 0, highest = 0;
    sqlite3_db_status(db.connection(), SQLITE_DBSTATUS_CACHE_WRITE, &current, &highest, 1);
    must(complete_sync_batch(db, "S", {"S:u0"}));
    sqlite3_db_status(db.connection(), SQLITE_DBSTATUS_CACHE_WRITE, &current, &highest, 0);
    return current;
  }
};

TEST_F(CompletionPages, ALongHistoryDoesNotMultiplyThePagesABatchRewrites) {
  pages_written_by_completion();  // the first batch inserts its rows; later ones re-record them
  const int young = pages_written_by_completion();
  add_history(20000);
  // The same batch again, now behind 20,000 operations (about 250 per unit).
  const int old = pages_written_by_completion();
  RecordProperty("pages_young", young);
  RecordProperty("pages_long_history", old);
  EXPECT_GT(young, 0);
  // About 7 pages young and 12 behind the history here; an index over every status wrote 62.
  EXPECT_LE(old, 3 * young) << "young store " << young << " pages, long history " << old;
}

}  // namespace
}  // namespace qc::store
