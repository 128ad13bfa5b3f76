/*
 * Drives the commands that set, clear, restore and purge the account scope, and checks that the
 * connection's current scope, the last_account_scope setting and the rows tagged with an account
 * stay in step. A plain clear leaves the setting behind, and restore depends on that. Commands may
 * carry a transition epoch, which has to equal the current one. Replies are compared as text: "ok"
 * with a JSON value, or "err" with a message.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "store/account_scope.h"
#include "sync/account_fixture.h"

namespace qc::sync {
namespace {

using testing::AccountRig;

TEST(AccountScopes, SetClearRestoreMoveTheCurrentScope) {
  AccountRig rig;
  EXPECT_EQ(rig.line("set_account_scope", {{"accountId", ""}}), R"(ok "cbf29ce484222325")");
  EXPECT_EQ(rig.db().current_scope(), "cbf29ce484222325");
  EXPECT_EQ(rig.setting("last_account_scope"), "cbf29ce484222325");  // stored unquoted
  const std::string scope = store::account_scope_for("writer-1");
  EXPECT_EQ(rig.line("set_account_scope", {{"accountId", "writer-1"}}), "ok \"" + scope + "\"");
  // Passing the same id as the legacy account leaves the resulting scope unchanged.
  EXPECT_EQ(rig.line("set_account_scope", {{"accountId", "writer-1"}, {"legacyAccountId", "writer-1"}}),
            "ok \"" + scope + "\"");

  // This clear empties only the connection's scope. The setting still holds the scope of writer-1,
  // which is what the restore below brings back.
  EXPECT_EQ(rig.line("clear_account_scope"), "ok null");
  EXPECT_EQ(rig.db().current_scope(), std::nullopt);
  EXPECT_EQ(rig.line("restore_last_account_scope"), "ok true");
  EXPECT_EQ(rig.db().current_scope(), scope);

  // With clearLastScope the setting goes too, so restore finds nothing to return to. It answers
  // false rather than an error and leaves the connection without a scope.
  EXPECT_EQ(rig.line("clear_account_scope", {{"clearLastScope", true}}), "ok null");
  EXPECT_EQ(rig.setting("last_account_scope"), std::nullopt);
  EXPECT_EQ(rig.line("restore_last_account_scope"), "ok false");
  EXPECT_EQ(rig.db().current_scope(), std::nullopt);
}

TEST(AccountScopes, EpochIsComparedOnlyWhenGiven) {
  AccountRig rig;
  // The transition moves the epoch from 0 to 1, which makes the 0 sent in the first loop stale.
  ASSERT_EQ(rig.line("begin_account_transition"), R"(ok {"previousEpoch":0,"currentEpoch":1})");
  struct Case {
    const char* command;
    Json args;
  };
  const Case cases[] = {
      {"set_account_scope", {{"accountId", "a"}}},
      {"clear_account_scope", Json::object()},
      {"restore_last_account_scope", Json::object()},
      {"purge_account_data", Json::object()},
  };
  for (const auto& c : cases) {
    Json args = c.args;
    args["transitionEpoch"] = 0;
    EXPECT_EQ(rig.line(c.command, args), R"(err "stale account transition")") << c.command;
  }
  EXPECT_EQ(rig.setting("last_account_scope"), std::nullopt);  // the stale set changed nothing
  // The same commands run once the epoch is left out. Only the "ok " prefix is compared, because
  // their values differ: a scope string, null or a boolean.
  for (const auto& c : cases) EXPECT_EQ(rig.line(c.command, c.args).rfind("ok ", 0), 0u) << c.command;
  Json current = {{"accountId", "a"}, {"transitionEpoch", 1}};
  EXPECT_EQ(rig.line("set_account_scope", current).rfind("ok ", 0), 0u);
}

TEST(AccountScopes, WithoutAStoreEveryCommandSaysSo) {
  AccountRig rig(/*with_store=*/false);
  // These three need no arguments; set_account_scope is checked separately because it is given an
  // account id.
  for (const char* command : {"clear_account_scope", "restore_last_account_scope", "purge_account_data"}) {
    EXPECT_EQ(rig.line(command), R"(err "local metadata store is unavailable")") << command;
  }
  EXPECT_EQ(rig.line("set_account_scope", {{"accountId", "a"}}), R"(err "local metadata store is unavailable")");
}

TEST(AccountScopes, LegacyAdoptionIsConsumedOnceWhetherOrNotAdopted) {
  AccountRig rig;
  rig.put("legacy_adoption_pending", "true");
  rig.exec(
      "INSERT INTO sources (id, platform, canonical_path, status) VALUES ('s1', 'final_draft', '/a.fdx', 'active')");
  rig.put("offline_queue:/a.fdx", "[]");
  // Declining adoption still uses up the pending mark. The later call with adoptLegacy true
  // therefore adopts nothing: the source keeps its NULL account and the queue keeps its bare key.
  ASSERT_EQ(rig.line("set_account_scope", {{"accountId", "a"}, {"adoptLegacy", false}}).rfind("ok ", 0), 0u);
  EXPECT_EQ(rig.setting("legacy_adoption_pending"), std::nullopt);
  ASSERT_EQ(rig.line("set_account_scope", {{"accountId", "a"}, {"adoptLegacy", true}}).rfind("ok ", 0), 0u);
  EXPECT_EQ(rig.count("SELECT COUNT(*) FROM sources WHERE account_id IS NULL"), 1);
  EXPECT_EQ(rig.setting("offline_queue:/a.fdx"), "[]");

  // A fresh rig is needed because the mark in the first one is already spent. Here the first call
  // adopts, so the source gets the account's scope and the queue is found under a key starting
  // with "acct:" and that scope.
  AccountRig adopting;
  adopting.put("legacy_adoption_pending", "true");
  adopting.exec(
      "INSERT INTO sources (id, platform, canonical_path, status) VALUES ('s1', 'final_draft', '/a.fdx', 'active')");
  adopting.put("offline_queue:/a.fdx", "[]");
  const std::string scope = store::account_scope_for("a");
  ASSERT_EQ(adopting.line("set_account_scope", {{"accountId", "a"}, {"adoptLegacy", true}}), "ok \"" + scope + "\"");
  EXPECT_EQ(adopting.count("SELECT COUNT(*) FROM sources WHERE account_id = '" + scope + "'"), 1);
  EXPECT_EQ(adopting.setting("acct:" + scope + ":offline_queue:/a.fdx"), "[]");
}

// Adds one source row and one setting of 2000 characters per index, both named with the account's
// prefix. The bulk matters: 400 sources bring about 800,000 bytes of settings, enough for the file
// to shrink visibly once they are purged. The scope is part of the id and key, so two accounts can
// use the same indexes without colliding.
void fill_account(AccountRig& rig, const std::string& scope, int sources) {
  const std::string text(2000, 'x');
  for (int i = 0; i < sources; ++i) {
    const std::string id = "acct:" + scope + ":src-" + std::to_string(i);
    rig.exec("INSERT INTO sources (id, platform, canonical_path, status, account_id) VALUES ('" + id +
             "', 'final_draft', '/b" + std::to_string(i) + ".fdx', 'active', '" + scope + "')");
    rig.put("acct:" + scope + ":offline_queue:/b" + std::to_string(i) + ".fdx", text);
  }
}

TEST(AccountScopes, PurgeDeletesOneAccountClearsTheScopeAndShrinksTheFile) {
  AccountRig rig;
  store::testing::LogCapture logs;
  const std::string mine = store::account_scope_for("me"), other = store::account_scope_for("other");
  ASSERT_EQ(rig.line("set_account_scope", {{"accountId", "me"}}).rfind("ok ", 0), 0u);
  fill_account(rig, mine, 400);
  fill_account(rig, other, 2);
  const auto before = std::filesystem::file_size(rig.db_path());

  EXPECT_EQ(rig.line("purge_account_data", {{"accountId", ""}}), "ok true");  // empty: the current scope
  EXPECT_EQ(rig.db().current_scope(), std::nullopt);
  EXPECT_EQ(rig.setting("last_account_scope"), std::nullopt);
  EXPECT_EQ(rig.count("SELECT COUNT(*) FROM sources WHERE account_id = '" + mine + "'"), 0);
  EXPECT_EQ(rig.count("SELECT COUNT(*) FROM sources WHERE account_id = '" + other + "'"), 2);
  // Deleting rows in SQLite normally just frees pages inside the file, so a smaller file shows
  // that the purge also compacted it.
  EXPECT_LT(std::filesystem::file_size(rig.db_path()), before);
  ASSERT_FALSE(logs.records.empty());
  // The counts cover the purged account alone: its 400 sources and 400 prefixed settings. The two
  // sources of the other account and the cleared last_account_scope are not among them.
  EXPECT_EQ(logs.records.back(),
            std::make_pair(std::string("quenbrix_companion::commands::sync"),
                           std::string("sign-out purge: sources=400 units=0 ops=0 cache=0 settings=400")));

  // Another account than the current one: its rows go and the current scope is cleared too.
  ASSERT_EQ(rig.line("set_account_scope", {{"accountId", "me"}}).rfind("ok ", 0), 0u);
  EXPECT_EQ(rig.line("purge_account_data", {{"accountId", "other"}}), "ok true");
  // Zero over the whole table, since the first purge had already removed the rows of "me".
  EXPECT_EQ(rig.count("SELECT COUNT(*) FROM sources"), 0);
  EXPECT_EQ(rig.db().current_scope(), std::nullopt);

  // No account is named and the previous purge cleared the scope, so there is nothing to purge.
  // That is answered with false and a warning, not with an error.
  EXPECT_EQ(rig.line("purge_account_data"), "ok false");
  EXPECT_EQ(logs.records.back().second, "sign-out purge skipped: no account scope");
  EXPECT_EQ(logs.levels.back(), "WARN");
}

TEST(AccountScopes, FailedCompactionAfterAPurgeIsLoggedAndAnswersTrue) {
  AccountRig rig;
  store::testing::LogCapture logs;
  ASSERT_EQ(rig.line("set_account_scope", {{"accountId", "me"}}).rfind("ok ", 0), 0u);
  fill_account(rig, store::account_scope_for("me"), 3);
  // A statement still stepping on the connection makes VACUUM fail after the purge's commit.
  auto reader = rig.db().prepare("SELECT key FROM settings");
  ASSERT_TRUE(reader.ok());
  // One step leaves the query open in the middle: settings holds at least the three queue entries
  // and the last scope, so more rows remain.
  ASSERT_TRUE(reader->step().ok());
  EXPECT_EQ(rig.line("purge_account_data"), "ok true");
  EXPECT_EQ(rig.count("SELECT COUNT(*) FROM sources"), 0);
  bool logged = false;
  // All records are searched, so the check does not depend on where the failure is logged relative
  // to the purge's own message.
  for (const auto& [target, message] : logs.records)
    logged |= message.rfind("event=sync.purge_vacuum_failed kind=", 0) == 0;
  EXPECT_TRUE(logged);
}

}  // namespace
}  // namespace qc::sync
