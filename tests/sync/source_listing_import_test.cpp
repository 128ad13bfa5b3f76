/*
 * Checks the legacy source import and the listing of watched sources at two levels. The entry
 * reader and the JSON writer are called directly and compared by value or exact text. The commands
 * run through an AccountRig, whose answer is one string starting with "ok" or "err", and SQL
 * counts then show what reached the sources table. Account scope is state of the rig's store: it
 * decides which rows are listed and which ids an import creates, so tests that switch it do so
 * last.
 */
#include <gtest/gtest.h>

#include "readers/ids.h"
#include "store/account_scope.h"
#include "sync/account_fixture.h"
#include "sync/legacy_import.h"
#include "sync/source_listing.h"

namespace qc::sync {
namespace {

using testing::AccountRig;

// The array form is read by position: path, project id, settings. Two elements leave the settings
// absent, but an empty array fails because it holds no path. The error still names the full length
// of 3, although shorter arrays are accepted.
TEST(LegacySourceEntryForm, AnArrayInFieldOrderMayLeaveOffTheOptionalMembers) {
  auto e = deserialize_legacy_source_entry(Json::parse(R"(["/a","proj-1"])"));
  ASSERT_TRUE(e) << e.error();
  EXPECT_EQ(e->path, "/a");
  EXPECT_EQ(e->project_id, "proj-1");
  EXPECT_FALSE(e->settings);
  auto empty = deserialize_legacy_source_entry(Json::parse("[]"));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "invalid length 0, expected struct LegacySourceEntry with 3 elements");
}

TEST(LegacySourceEntryForm, OnlyPathIsRequiredAndNullReadsAsAbsent) {
  auto e = deserialize_legacy_source_entry(Json::parse(R"({"path":"/a","projectId":null,"settings":null})"));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->path, "/a");
  EXPECT_FALSE(e->project_id);
  EXPECT_FALSE(e->settings);
  EXPECT_EQ(deserialize_legacy_source_entry(Json::parse(R"({"projectId":"p"})")).error(), "missing field `path`");
  // An unknown key is refused, not skipped, so a misspelt member cannot pass as an absent one.
  EXPECT_EQ(deserialize_legacy_source_entry(Json::parse(R"({"path":"/a","id":1})")).error(),
            "unknown field `id`, expected one of `path`, `projectId`, `settings`");
}

// The argument is read by the entries' own reader, and one bad entry refuses it before the body.
TEST(LegacySourceEntryForm, TheArgumentIsReadBeforeTheBody) {
  AccountRig rig;
  const std::pair<const char*, const char*> cases[] = {
      {R"({"entries":[{"path":"/m/a.fdx"},{"path":"/m/b.fdx","projectId":null,"settings":null}]})", "ok 2"},
      {R"({"entries":[{"path":"/m/c.fdx","settings":{"frequency":"idle","includeNonCompile":true,"includeResearch":false,"excludedUnitIds":[]}}]})",
       R"(err "invalid args `entries` for command `import_legacy_sources`: missing field `paused`")"},
      {R"({"entries":{"path":"/m/c.fdx"}})",
       R"(err "invalid args `entries` for command `import_legacy_sources`: invalid type: map, expected a sequence")"},
  };
  // The cases share one rig and run in order. Only the first may write, so its two rows are what
  // the count below finds. Had a refused call reached the body, /m/c.fdx would make it three.
  for (const auto& [args, line] : cases) EXPECT_EQ(rig.line("import_legacy_sources", Json::parse(args)), line) << args;
  EXPECT_EQ(rig.count("SELECT COUNT(*) FROM sources"), 2);
}

// The dump is compared as text, so key order is part of the check. The empty project id and title
// must appear as null and not be left out.
TEST(WatchedSourceForm, WritesEveryKeyWithTheSettingsAsAnObject) {
  EXPECT_EQ(
      watched_source_json(
          WatchedSource{"src-1", "scrivener", "/b.scriv", std::nullopt, "active", SourceSettings{}, true})
          .dump(),
      R"({"id":"src-1","platform":"scrivener","path":"/b.scriv","projectId":null,"status":"active","settings":{"frequency":"manual","paused":false,"includeNonCompile":false,"includeResearch":false,"title":null,"excludedUnitIds":[]},"globallyPaused":true})");
}

// The statement is joined from raw text, so both extra arguments must begin with a comma and the
// values must already be SQL literals with their quotes. The account column is not set unless a
// caller adds it.
void add_source(AccountRig& rig, const std::string& id, const std::string& platform, const std::string& path,
                const std::string& extra_columns = "", const std::string& extra_values = "") {
  rig.exec("INSERT INTO sources (id, platform, canonical_path, status, created_at" + extra_columns + ") VALUES ('" +
           id + "', '" + platform + "', '" + path + "', 'active', 100" + extra_values + ")");
}

TEST(WatchedSources, ListsTheCurrentScopeWithSettingsAndPause) {
  AccountRig rig;
  EXPECT_EQ(rig.line("list_watched_sources"), "ok []");
  // Row b goes in before a and all three rows share created_at 100, yet the expected list runs a,
  // b, c. Insertion order must therefore not show in the answer.
  add_source(
      rig, "b", "final_draft", "/m/b.fdx", ", quenbrix_project_id, settings_json",
      R"(, 'p1', '{"frequency":"idle","paused":true,"includeNonCompile":false,"includeResearch":true,"title":null,"excludedUnitIds":["u1"]}')");
  // Stored settings that cannot be used do not drop the row or fail the listing. The text that is
  // not JSON is listed as on_save, and the row with a 201-character title as manual with a null
  // title, not with its stored idle.
  add_source(rig, "a", "scrivener", "/m/a.scriv", ", settings_json", ", 'not json'");
  add_source(rig, "c", "final_draft", "/m/c.fdx", ", settings_json",
             R"(, '{"frequency":"idle","paused":false,"includeNonCompile":false,"includeResearch":false,"title":")" +
                 std::string(201, 't') + R"(","excludedUnitIds":[]}')");
  rig.exec("UPDATE sources SET status = 'needs_relink' WHERE id = 'c'");
  rig.put("global_pause:a", "0");  // any value pauses
  // This row belongs to scope x, so the first full listing must leave it out and the one after the
  // scope switch must begin with it.
  rig.exec(
      "INSERT INTO sources (id, platform, canonical_path, status, account_id) VALUES"
      " ('acct:x:d', 'final_draft', '/m/d.fdx', 'active', 'x')");

  const std::string on_save =
      R"({"frequency":"on_save","paused":false,"includeNonCompile":false,"includeResearch":false,"title":null,"excludedUnitIds":[]})";
  const std::string manual =
      R"({"frequency":"manual","paused":false,"includeNonCompile":false,"includeResearch":false,"title":null,"excludedUnitIds":[]})";
  EXPECT_EQ(
      rig.line("list_watched_sources"),
      std::string("ok [") +
          R"({"id":"a","platform":"scrivener","path":"/m/a.scriv","projectId":null,"status":"active","settings":)" +
          on_save + R"(,"globallyPaused":true},)" +
          R"({"id":"b","platform":"final_draft","path":"/m/b.fdx","projectId":"p1","status":"active","settings":{"frequency":"idle","paused":true,"includeNonCompile":false,"includeResearch":true,"title":null,"excludedUnitIds":["u1"]},"globallyPaused":false},)" +
          R"({"id":"c","platform":"final_draft","path":"/m/c.fdx","projectId":null,"status":"needs_relink","settings":)" +
          manual + R"(,"globallyPaused":false}])");

  rig.db().set_current_scope("x");
  // In "ok [{" the brace is at index 4, so finding the id key at 5 proves that this row is the
  // first one listed.
  EXPECT_EQ(rig.line("list_watched_sources").find("\"id\":\"acct:x:d\""), 5u);
  AccountRig no_store(/*with_store=*/false);
  EXPECT_EQ(no_store.line("list_watched_sources"), R"(err "local metadata store is unavailable")");
}

Json entry(const std::string& path, const Json& project = nullptr, const Json& settings = nullptr) {
  return {{"path", path}, {"projectId", project}, {"settings", settings}};
}
// The idle frequency differs from the fallback values seen in the listing test, so finding it in a
// row proves that these settings were stored.
const Json kSettings = {{"frequency", "idle"},      {"paused", true},   {"includeNonCompile", false},
                        {"includeResearch", false}, {"title", nullptr}, {"excludedUnitIds", Json::array()}};

TEST(LegacyImport, FollowsTheDecisionTable) {
  AccountRig rig;
  store::testing::LogCapture logs;
  add_source(rig, "bound", "final_draft", "/m/bound.fdx", ", quenbrix_project_id", ", 'stored-p'");
  add_source(rig, "unbound", "final_draft", "/m/unbound.fdx");
  add_source(rig, "spaces", "final_draft", "/m/spaces.fdx");
  // The entries cover a blank path, two new files, three stored rows and a repeat of the first new
  // file. The repeat must not create a second row, which the count of 1 for its id checks below.
  const Json entries = Json::array({
      entry("", "ignored"),
      entry("/m/NEW.FDX", " p new "),
      entry("/m/Novel.scriv"),
      entry("/m/bound.fdx", "other-p", kSettings),
      entry("/m/unbound.fdx", "p2"),
      entry("/m/spaces.fdx", "   ", kSettings),
      entry("/m/NEW.FDX", " p new "),
  });
  EXPECT_EQ(rig.line("import_legacy_sources", {{"entries", entries}}), "ok 4");

  // The expected id is built from the path exactly as given, capitals included. The upper-case
  // ending still selects final_draft, the display name loses the ending, and the project id keeps
  // its outer spaces.
  const std::string fdx_id = readers::make_source_id("final_draft", std::nullopt, "/m/NEW.FDX", std::nullopt);
  EXPECT_EQ(rig.count("SELECT COUNT(*) FROM sources WHERE id = '" + fdx_id +
                      "' AND platform = 'final_draft' AND display_name = 'NEW' AND quenbrix_project_id = ' p new '"
                      " AND fingerprint IS NULL AND account_id IS NULL"),
            1);
  EXPECT_EQ(rig.count("SELECT COUNT(*) FROM sources WHERE canonical_path = '/m/Novel.scriv' AND platform = 'scrivener'"
                      " AND display_name = 'Novel' AND quenbrix_project_id IS NULL"),
            1);
  // A project id already stored wins over the one in the entry, but the settings of that same
  // entry are still written.
  EXPECT_EQ(rig.count("SELECT COUNT(*) FROM sources WHERE id = 'bound' AND quenbrix_project_id = 'stored-p'"
                      " AND settings_json LIKE '%idle%'"),
            1);
  EXPECT_EQ(rig.count("SELECT COUNT(*) FROM sources WHERE id = 'unbound' AND quenbrix_project_id = 'p2'"), 1);
  // Not bound (blank), but the settings step writes the spaces with the settings.
  EXPECT_EQ(rig.count("SELECT COUNT(*) FROM sources WHERE id = 'spaces' AND quenbrix_project_id = '   '"), 1);
  // The log counts all seven entries as received, including the blank path and the repeat, while
  // written_count matches the number in the answer.
  EXPECT_EQ(logs.records.back(),
            std::make_pair(std::string("quenbrix_companion::commands::sources"),
                           std::string("event=sources.legacy_import written_count=4 entry_count=7")));

  EXPECT_EQ(rig.line("import_legacy_sources", {{"entries", Json::array()}}), "ok 0");
  EXPECT_EQ(logs.records.back().second, "event=sources.legacy_import written_count=0 entry_count=0");
}

// A project id may have 1 to 200 characters when it is given: 201 and the empty string are refused
// here, and exactly 200 passes at the end. A title of 201 characters is refused too.
TEST(LegacyImport, LimitsAreCheckedBeforeAnythingIsWritten) {
  AccountRig rig;
  const std::string project_limit = R"(err "Invalid parameter name: project id exceeds limits")";
  struct Case {
    Json bad;
    std::string answer;
  };
  Json long_title = kSettings;
  long_title["title"] = std::string(201, 't');
  const Case cases[] = {
      {entry("/m/x.fdx", std::string(201, 'p')), project_limit},
      {entry("/m/x.fdx", ""), project_limit},
      {entry("/m/x.fdx", nullptr, long_title), R"(err "Invalid parameter name: source settings exceed limits")"},
  };
  for (const auto& c : cases) {
    // A valid entry comes before the bad one in each call. If limits were checked entry by entry
    // while writing, /m/first.fdx would be left in the table and the count of 0 below would fail.
    EXPECT_EQ(rig.line("import_legacy_sources", {{"entries", Json::array({entry("/m/first.fdx"), c.bad})}}), c.answer);
  }
  EXPECT_EQ(rig.count("SELECT COUNT(*) FROM sources"), 0);
  EXPECT_EQ(rig.line("import_legacy_sources", {{"entries", Json::array({entry("/m/x.fdx", std::string(200, 'p'))})}}),
            "ok 1");
}

TEST(LegacyImport, IsAllOrNothingAndPerScope) {
  AccountRig rig;
  store::testing::LogCapture logs;
  // In SQLite, RAISE(ABORT) undoes only the failing statement and leaves the transaction open with
  // the first two inserts in it. The empty table and the closed transaction below therefore show
  // that the import rolled back by itself.
  rig.exec(
      "CREATE TRIGGER third BEFORE INSERT ON sources WHEN NEW.canonical_path = '/m/3.fdx'"
      " BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
  const Json entries = Json::array({entry("/m/1.fdx"), entry("/m/2.fdx"), entry("/m/3.fdx")});
  EXPECT_EQ(rig.line("import_legacy_sources", {{"entries", entries}}), R"(err "disk full")");
  EXPECT_EQ(rig.count("SELECT COUNT(*) FROM sources"), 0);
  EXPECT_TRUE(logs.records.empty());
  EXPECT_FALSE(rig.db().in_transaction());

  rig.exec("DROP TRIGGER third");
  ASSERT_EQ(rig.line("import_legacy_sources", {{"entries", Json::array({entry("/m/1.fdx", "p")})}}), "ok 1");
  const std::string scope = store::account_scope_for("me");
  ASSERT_EQ(rig.line("set_account_scope", {{"accountId", "me"}}), "ok \"" + scope + "\"");
  // The same path counts as new under another scope. The scope goes into the id as well as the
  // account column, so this row does not collide with the one imported before the switch.
  EXPECT_EQ(rig.line("import_legacy_sources", {{"entries", Json::array({entry("/m/1.fdx", "p")})}}), "ok 1");
  EXPECT_EQ(rig.count("SELECT COUNT(*) FROM sources WHERE id = '" +
                      readers::make_source_id("final_draft", std::nullopt, "/m/1.fdx", scope) + "' AND account_id = '" +
                      scope + "'"),
            1);
}

}  // namespace
}  // namespace qc::sync
