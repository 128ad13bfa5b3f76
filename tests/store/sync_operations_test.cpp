#include <gtest/gtest.h>

#include <ctime>
#include <set>

#include "store/sync_operations.h"
#include "store2_support.h"

namespace qc::store {
namespace {

using testing::must;
using testing::StoreFixture;

struct SyncOpsTest : StoreFixture, ::testing::Test {
  void SetUp() override {
    add_source("S", "/novel");
    add_unit("S", "a", "h0", "A");
    add_unit("S", "b", "h0", "B");
  }
  std::string op(const std::string& key, const std::string& columns) {
    return raw.one("SELECT " + columns + " FROM sync_operations WHERE idempotency_key = '" + key + "'");
  }
};

TEST_F(SyncOpsTest, EnqueueInsertsThenReinsertsUnderTheSameKey) {
  ASSERT_STORE_OK(enqueue_sync_operation(db, "S", "S:a", "update", "S:a:h0:h1", "h1", "T1"));
  const std::string id = op("S:a:h0:h1", "id");
  EXPECT_EQ(id.rfind("op-S:a-", 0), 0u) << id;
  EXPECT_EQ(op("S:a:h0:h1", "status, attempts, next_retry_at, error_code, document_title, account_id"),
            "pending|1|NULL|NULL|T1|NULL");

  // Failed and then recorded again: pending once more, retry time kept, error cleared.
  raw.exec("UPDATE sync_operations SET status = 'failed', error_code = 'x', next_retry_at = 99");
  ASSERT_STORE_OK(enqueue_sync_operation(db, "S", "S:b", "create", "S:a:h0:h1", "zz", std::nullopt));
  EXPECT_EQ(op("S:a:h0:h1",
               "id, source_unit_id, operation_type, content_hash, status, attempts,"
               " next_retry_at, error_code, document_title"),
            id + "|S:a|update|h1|pending|2|99|NULL|NULL");
  EXPECT_EQ(raw.one("SELECT COUNT(*) FROM sync_operations"), "1");

  // After acceptance the same key makes the row pending again.
  raw.exec("UPDATE sync_operations SET status = 'accepted'");
  ASSERT_STORE_OK(enqueue_sync_operation(db, "S", "S:a", "update", "S:a:h0:h1", "h1", "T2"));
  EXPECT_EQ(op("S:a:h0:h1", "status, attempts, document_title"), "pending|3|T2");
}

TEST_F(SyncOpsTest, EnqueueWritesTheCurrentScope) {
  db.set_current_scope("0123456789abcdef");
  ASSERT_STORE_OK(enqueue_sync_operation(db, "S", "S:a", "update", "k", "h1", std::nullopt));
  EXPECT_EQ(op("k", "account_id"), "0123456789abcdef");
}

TEST_F(SyncOpsTest, BackoffDelayFollowsTheAttemptsBeforeTheFailure) {
  struct Case {
    int attempts;
    long long delay;
  };
  const Case cases[] = {{0, 60}, {1, 60}, {2, 120}, {3, 240}, {4, 480}, {5, 960}, {6, 1920}, {7, 1920}, {40, 1920}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attempts);
    raw.exec("DELETE FROM sync_operations");
    add_op("o1", "S", "S:a", "pending", "k1", 1);
    add_op("o2", "S", "S:b", "pending", "k2", 1);
    raw.exec("UPDATE sync_operations SET attempts = " + std::to_string(c.attempts));
    // A rejection keeps the attempts; a failure in an accepted batch raises them, and both
    // take the delay from the count before the failure.
    const long long before = now();
    ASSERT_STORE_OK(fail_unit_ops(db, "S", {"S:a"}, "sync_rejected"));
    ASSERT_STORE_OK(complete_sync_batch(db, "S", {"S:b"}));
    const long long after = now();
    const auto a = std::stoll(op("k1", "next_retry_at"));
    const auto b = std::stoll(op("k2", "next_retry_at"));
    EXPECT_GE(a, before + c.delay);
    EXPECT_LE(a, after + c.delay);
    EXPECT_GE(b, before + c.delay);
    EXPECT_LE(b, after + c.delay);
    EXPECT_EQ(op("k1", "status, attempts, error_code"), "failed|" + std::to_string(c.attempts) + "|sync_rejected");
    EXPECT_EQ(op("k2", "status, attempts, error_code"), "failed|" + std::to_string(c.attempts + 1) + "|NULL");
  }
}

TEST_F(SyncOpsTest, CompleteBatchTakesOverAcceptedState) {
  add_unit("S", "c", "h0", "C");
  add_unit("S", "d", "h0", "D");
  add_source("T", "/other");
  add_unit("T", "a", "h0", "TA");
  // a: two pending updates, the newer one wins for hash and title.
  add_op("a1", "S", "S:a", "pending", "ka1", 100, ", document_title", ", 'Old'");
  add_op("a2", "S", "S:a", "pending", "ka2", 100, ", document_title", ", 'New'");
  raw.exec("UPDATE sync_operations SET content_hash = 'h-old' WHERE id = 'a1'");
  raw.exec("UPDATE sync_operations SET content_hash = 'h-new' WHERE id = 'a2'");
  // b: a pending delete becomes a tombstone. c: failed unit with a pending delete stays live.
  add_op("b1", "S", "S:b", "pending", "kb1", 100);
  raw.exec("UPDATE sync_operations SET operation_type = 'delete' WHERE id = 'b1'");
  add_op("c1", "S", "S:c", "pending", "kc1", 100);
  raw.exec("UPDATE sync_operations SET operation_type = 'delete' WHERE id = 'c1'");
  add_op("d1", "S", "S:d", "pending", "kd1", 100, ", document_title", ", 'D2'");
  raw.exec("UPDATE sync_operations SET content_hash = 'hd' WHERE id = 'd1'");
  add_op("t1", "T", "T:a", "pending", "kt1", 100);

  ASSERT_STORE_OK(complete_sync_batch(db, "S", {"S:c", "S:d"}));

  EXPECT_EQ(raw.one("SELECT content_hash, title, title_generation, deleted_at IS NULL,"
                    " last_synced_at IS NOT NULL FROM source_units WHERE id = 'S:a'"),
            "h-new|New|1|1|1");
  EXPECT_EQ(raw.one("SELECT deleted_at IS NOT NULL, last_synced_at IS NULL FROM source_units"
                    " WHERE id = 'S:b'"),
            "1|1");
  // Failed units keep their hash and title but are stamped like every live unit.
  EXPECT_EQ(raw.one("SELECT content_hash, title, title_generation, deleted_at IS NULL,"
                    " last_synced_at IS NOT NULL FROM source_units WHERE id = 'S:d'"),
            "h0|D|0|1|1");
  EXPECT_EQ(raw.one("SELECT deleted_at IS NULL FROM source_units WHERE id = 'S:c'"), "1");
  EXPECT_EQ(
      raw.rows("SELECT id, status FROM sync_operations ORDER BY id"),
      (std::vector<std::string>{"a1|accepted", "a2|accepted", "b1|accepted", "c1|failed", "d1|failed", "t1|pending"}));
  EXPECT_EQ(raw.one("SELECT last_seen_at IS NOT NULL FROM sources WHERE id = 'S'"), "1");
  EXPECT_EQ(raw.one("SELECT last_seen_at IS NULL, last_synced_at IS NULL FROM sources"
                    " JOIN source_units u ON u.source_id = sources.id WHERE sources.id = 'T'"),
            "1|1");
}

TEST_F(SyncOpsTest, CompleteBatchWithNoFailuresAcceptsEverythingPending) {
  add_op("a1", "S", "S:a", "pending", "ka1", 100);
  add_op("a0", "S", "S:a", "failed", "ka0", 50);
  ASSERT_STORE_OK(complete_sync_batch(db, "S", {}));
  EXPECT_EQ(raw.rows("SELECT id, status FROM sync_operations ORDER BY id"),
            (std::vector<std::string>{"a0|failed", "a1|accepted"}));
}

TEST_F(SyncOpsTest, FailedBatchChangesNothing) {
  add_op("a1", "S", "S:a", "pending", "ka1", 100);
  raw.exec("UPDATE sync_operations SET content_hash = 'h9'");
  raw.exec(
      "CREATE TRIGGER fail_sources BEFORE UPDATE ON sources BEGIN"
      " SELECT RAISE(ABORT, 'injected failure'); END");
  auto done = complete_sync_batch(db, "S", {});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text(), "injected failure");
  EXPECT_FALSE(db.in_transaction());
  EXPECT_EQ(raw.one("SELECT status FROM sync_operations"), "pending");
  EXPECT_EQ(raw.one("SELECT content_hash, last_synced_at FROM source_units WHERE id = 'S:a'"), "h0|NULL");
}

TEST_F(SyncOpsTest, FailPendingOpsTouchesOnlyPendingOfTheSource) {
  add_source("T", "/other");
  add_op("a1", "S", "S:a", "pending", "k1", 100);
  add_op("a2", "S", "S:a", "accepted", "k2", 100);
  add_op("t1", "T", "", "pending", "k3", 100);
  ASSERT_STORE_OK(fail_pending_ops(db, "S", "quota"));
  EXPECT_EQ(raw.rows("SELECT id, status, error_code, attempts, next_retry_at IS NOT NULL"
                     " FROM sync_operations ORDER BY id"),
            (std::vector<std::string>{"a1|failed|quota|1|1", "a2|accepted|NULL|1|0", "t1|pending|NULL|1|0"}));
  // An empty list commits an empty transaction.
  ASSERT_STORE_OK(fail_unit_ops(db, "S", {}, "x"));
  EXPECT_FALSE(db.in_transaction());
}

TEST_F(SyncOpsTest, BackoffListsUnitsWhoseNewestOperationWaits) {
  add_unit("S", "c", "h0");
  add_unit("S", "d", "h0");
  add_unit("S", "e", "h0");
  const long long t = now();
  const std::string ahead = std::to_string(t + 50), passed = std::to_string(t - 10);
  // a: newest op failed 10 s ago (retry 50 s ahead), status no matter.
  add_op("a1", "S", "S:a", "accepted", "ka1", 10);
  add_op("a2", "S", "S:a", "pending", "ka2", 20, ", next_retry_at", ", " + ahead);
  // b: the retry time has passed.
  add_op("b1", "S", "S:b", "failed", "kb1", 20, ", next_retry_at", ", " + passed);
  // c: an older op waits, but a newer op of another key has no retry time: not listed.
  add_op("c1", "S", "S:c", "failed", "kc1", 10, ", next_retry_at", ", " + ahead);
  add_op("c2", "S", "S:c", "pending", "kc2", 20);
  // d: same created_at, the later rowid is the newest and waits.
  add_op("d1", "S", "S:d", "pending", "kd1", 20);
  add_op("d2", "S", "S:d", "failed", "kd2", 20, ", next_retry_at", ", " + ahead);
  // e: same created_at, the later rowid has no retry time.
  add_op("e1", "S", "S:e", "failed", "ke1", 20, ", next_retry_at", ", " + ahead);
  add_op("e2", "S", "S:e", "pending", "ke2", 20);
  // An op whose unit was deleted never matches.
  add_op("n1", "S", "", "failed", "kn1", 30, ", next_retry_at", ", " + ahead);

  auto units = must(list_backoff_units(db, "S"));
  std::set<std::string> ids;
  for (const auto& [id, retry_at] : units) ids.insert(id);
  EXPECT_EQ(ids, (std::set<std::string>{"S:a", "S:d"}));
  EXPECT_TRUE(must(list_backoff_units(db, "other")).empty());
}

TEST_F(SyncOpsTest, RejectedUnitIsInBackoffUntilItsRetryTime) {
  ASSERT_STORE_OK(enqueue_sync_operation(db, "S", "S:a", "update", "k", "h1", std::nullopt));
  ASSERT_STORE_OK(fail_unit_ops(db, "S", {"S:a"}, "sync_rejected"));
  // The unit waits 60 s, and says until when.
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  const auto waiting = must(list_backoff_units(db, "S"));
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_EQ(waiting.begin()->first, "S:a");
  EXPECT_NEAR(static_cast<double>(waiting.begin()->second), static_cast<double>(now + 60), 2.0);
  // 60 s later the retry time has come.
  raw.exec("UPDATE sync_operations SET next_retry_at = unixepoch()");
  EXPECT_TRUE(must(list_backoff_units(db, "S")).empty());
}

}  // namespace
}  // namespace qc::store
