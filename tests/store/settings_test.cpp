/*
 * Checks how settings keys are built, how values are stored and listed, and how a source's scope
 * moves from pending to accepted. The key builders read the scope held by the connection at the
 * moment of the call and put "acct:", the scope and ":" in front, so rows with and without an
 * account share one table without meeting. Values are compared as exact text, because callers get
 * back what they put in. The limits test needs no database.
 */
#include "store/settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "store/source_scope.h"
#include "store/source_settings.h"
#include "store_test_support.h"

namespace qc::store {
namespace {

using testing::open_fresh;
using testing::RawDb;
using testing::TempFolder;

constexpr const char* kScope = "0123456789abcdef";

TEST(SettingsKeys, ScopedKeysCarryThePrefixOnlyUnderAScope) {
  TempFolder folder;
  auto db = open_fresh(folder);
  EXPECT_EQ(scoped_settings_key(db, kSyncBoundProjectName, "S"), "sync_bound_project:S");
  EXPECT_EQ(notified_findings_key(db), "notified_findings");
  EXPECT_EQ(global_pause_key(db, "S"), "global_pause:S");
  const std::string before = scoped_settings_key(db, kSourceScopePendingName, "S");
  // The scope is state of the connection, so the same calls with the same arguments give different
  // keys from here on.
  db.set_current_scope(kScope);
  EXPECT_EQ(scoped_settings_key(db, kSyncBoundProjectName, "S"), "acct:0123456789abcdef:sync_bound_project:S");
  EXPECT_EQ(notified_findings_key(db), "acct:0123456789abcdef:notified_findings");
  EXPECT_EQ(global_pause_key(db, "S"), "acct:0123456789abcdef:global_pause:S");
  // A key built before the scope changed still names the old scope's setting.
  EXPECT_EQ(before, "source_scope_pending:S");
}

TEST(Settings, GetPutDeleteKeepValuesExactlyAsGiven) {
  TempFolder folder;
  auto db = open_fresh(folder);
  // A missing key is a successful result holding nullopt, not an error, and deleting it succeeds
  // with a count of 0.
  EXPECT_EQ(*settings_get(db, "floating_window"), std::nullopt);
  EXPECT_EQ(*settings_delete(db, "floating_window"), 0);

  EXPECT_EQ(*settings_put(db, "last_account_scope", kScope), 1);  // plain text, not JSON
  EXPECT_EQ(*settings_get(db, "last_account_scope"), std::optional<std::string>(kScope));

  RawDb raw(db.path());
  // The timestamp has whole seconds, so two puts in quick succession could carry the same value.
  // Resetting it to 0 makes the refresh by the next put visible as updated_at > 0.
  raw.exec("UPDATE settings SET updated_at = 0 WHERE key = 'last_account_scope'");
  // Overwriting reports 1 just as inserting does, so the count does not tell the two apart. The
  // spaces inside the value would be lost if it were parsed and written again.
  EXPECT_EQ(*settings_put(db, "last_account_scope", "{\"x\": [1, 2]}"), 1);
  EXPECT_EQ(raw.rows("SELECT value_json, updated_at > 0 FROM settings WHERE key = 'last_account_scope'"),
            std::vector<std::string>{"{\"x\": [1, 2]}|1"});
  // Keys are compared byte for byte.
  EXPECT_EQ(*settings_get(db, "Last_account_scope"), std::nullopt);
  EXPECT_EQ(*settings_delete(db, "last_account_scope"), 1);
  EXPECT_EQ(*settings_get(db, "last_account_scope"), std::nullopt);
}

TEST(Settings, ListingByPrefixIsByteWiseAndKeepsAccountsApart) {
  TempFolder folder;
  auto db = open_fresh(folder);
  for (const char* key : {"offline_queue", "offline_queue:b", "offline_queue:a", "acct:0123456789abcdef:offline_queue",
                          "offline_queu", "offline%queue", "offline_queue\xc3\xa9", "notifications"}) {
    ASSERT_TRUE(settings_put(db, key, "[]"));
  }
  // The order follows the bytes: the bare key first, then ':' (0x3a), then the key going on with
  // 0xc3. "offline_queu" is shorter than the prefix, and the account's key starts with "acct:", so
  // neither is listed.
  EXPECT_EQ(*list_settings_keys(db, "offline_queue"),
            (std::vector<std::string>{"offline_queue", "offline_queue:a", "offline_queue:b", "offline_queue\xc3\xa9"}));
  // Characters special to SQL patterns are ordinary characters of the prefix.
  EXPECT_EQ(*list_settings_keys(db, "offline%"), std::vector<std::string>{"offline%queue"});
  // As a LIKE wildcard, '_' would also match the '%' and bring in "offline%queue".
  EXPECT_EQ(*list_settings_keys(db, "offline_"),
            (std::vector<std::string>{"offline_queu", "offline_queue", "offline_queue:a", "offline_queue:b",
                                      "offline_queue\xc3\xa9"}));
  auto all = list_settings_keys(db, "");
  ASSERT_TRUE(all);
  // An empty prefix matches every key: the eight put above and the one a new file starts with.
  EXPECT_EQ(all->size(), 9u);  // with content_hash_algo
  EXPECT_TRUE(std::is_sorted(all->begin(), all->end()));
}

TEST(SourceSettingsLimits, CountCharactersNotBytes) {
  const std::string e_acute = "\xc3\xa9";  // two bytes, one character
  const auto repeat = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  struct Case {
    const char* name;
    std::optional<std::string> title;
    std::vector<std::string> excluded;
    bool ok;
  };
  // The pairs sit on both sides of each limit: 200 characters for a title, 500 ids, and 1 to 256
  // characters for an id. 200 times "é" is 400 bytes and passes, while 201 times "a" is only 201
  // bytes and fails. The byte 0xff cannot occur in UTF-8.
  const Case cases[] = {
      {"no title", std::nullopt, {}, true},
      {"200 characters", repeat("a", 200), {}, true},
      {"201 characters", repeat("a", 201), {}, false},
      {"200 two-byte characters", repeat(e_acute, 200), {}, true},
      {"201 two-byte characters", repeat(e_acute, 201), {}, false},
      {"500 ids", std::nullopt, std::vector<std::string>(500, "u"), true},
      {"501 ids", std::nullopt, std::vector<std::string>(501, "u"), false},
      {"id of 256", std::nullopt, {repeat(e_acute, 256)}, true},
      {"id of 257", std::nullopt, {repeat("x", 257)}, false},
      {"one empty id", std::nullopt, {""}, false},
      {"empty id after good ones", std::nullopt, {"a", "b", ""}, false},
      {"title not UTF-8", std::string("\xff"), {}, false},
  };
  for (const auto& c : cases) {
    // The validator accepts this local type, so it can rely on nothing but the two member names.
    struct {
      std::optional<std::string> title;
      std::vector<std::string> excluded_unit_ids;
    } settings{c.title, c.excluded};
    auto checked = validate_source_settings(settings);
    EXPECT_EQ(checked.ok(), c.ok) << c.name;
    if (!checked) {
      EXPECT_EQ(checked.error().text(), "Invalid parameter name: source settings exceed limits");
    }
  }
}

TEST(SourceScopeSettings, PendingScopeIsPromotedByteForByte) {
  TempFolder folder;
  auto db = open_fresh(folder);
  db.set_current_scope(kScope);
  const std::string pending = "acct:0123456789abcdef:source_scope_pending:S";
  const std::string accepted = "acct:0123456789abcdef:source_scope_accepted:S";

  // Nothing pending: nothing changes.
  ASSERT_TRUE(promote_pending_scope(db, "S"));
  EXPECT_EQ(*get_accepted_scope(db, "S"), std::nullopt);

  const std::string first = R"({"includeResearch":false,"includeNonCompile":true,"excludedUnitIds":[]})";
  // The space after the first comma and the "é" would reveal any re-serialising on the way to the
  // accepted key.
  const std::string second = R"({"includeResearch":true, "includeNonCompile":false,"excludedUnitIds":["é"]})";
  ASSERT_TRUE(put_pending_scope(db, "S", first));
  // Replaces the first pending scope; the two are neither queued nor merged.
  ASSERT_TRUE(put_pending_scope(db, "S", second));
  EXPECT_EQ(*settings_get(db, pending), std::optional<std::string>(second));
  ASSERT_TRUE(promote_pending_scope(db, "S"));
  EXPECT_EQ(*get_accepted_scope(db, "S"), std::optional<std::string>(second));
  EXPECT_EQ(*settings_get(db, accepted), std::optional<std::string>(second));
  EXPECT_EQ(*settings_get(db, pending), std::nullopt);

  // With the pending row gone, promoting again must keep the accepted scope instead of clearing
  // it.
  ASSERT_TRUE(promote_pending_scope(db, "S"));
  EXPECT_EQ(*get_accepted_scope(db, "S"), std::optional<std::string>(second));

  // The keys of no account are separate.
  db.set_current_scope(std::nullopt);
  EXPECT_EQ(*get_accepted_scope(db, "S"), std::nullopt);
}

}  // namespace
}  // namespace qc::store
