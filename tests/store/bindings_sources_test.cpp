/*
 * Tests how the store ties a source to a project, maps its units to remote documents, and keeps
 * the source rows with their settings. The functions under test run on `db`, while `raw` seeds
 * rows and reads them back with plain SQL, so results are not judged by the code being tested.
 * Rebinding parks the unit state of the old project and restores that of the new one; mapping
 * writes then fill in document and version for live units. The settings tests pass in their own
 * record type with read, write and default functions.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "common/json.h"
#include "statement_count.h"
#include "store/bindings.h"
#include "store/settings.h"
#include "store/sources.h"
#include "store/sync_operations.h"
#include "store2_support.h"

namespace qc::store {
namespace {

using testing::LogCapture;
using testing::must;
using testing::StoreFixture;

// Kept apart from ::testing::Test so that a test can also build one as a local variable and get a
// fresh store for each table row.
struct BindingsRows : StoreFixture {
  BindingsRows() {
    add_source("S", "/novel");
    // Starts with hash "ha", document "doc-a" and version "1", under the row id "S:a".
    add_unit("S", "a", "ha", "A", "doc-a", "1");
    add_unit("S", "b", std::nullopt, "B");  // nothing to park
  }
  // Lists every unit, tombstoned ones included, as external_id=hash/document/version. The coalesce
  // calls matter: in SQL, joining NULL with || gives NULL, and group_concat would then leave the
  // whole unit out. The inner query sorts by row id, so "older-a" comes after "S:a" and "S:b".
  std::string units() {
    return raw.one(
        "SELECT group_concat(external_id || '=' || coalesce(content_hash, '-') || '/' ||"
        " coalesce(quenbrix_document_id, '-') || '/' || coalesce(quenbrix_version, '-'),"
        " ' ') FROM (SELECT * FROM source_units ORDER BY id)");
  }
  // The project id is stored as plain text, without JSON quotes, in spite of the column's name.
  std::string bound() { return raw.one("SELECT value_json FROM settings WHERE key = 'sync_bound_project:S'"); }
};

struct BindingsTest : BindingsRows, ::testing::Test {};

TEST_F(BindingsTest, SwapsUnitStateBetweenProjects) {
  // Queued so that the test can see pending work survive the first binding and disappear on a real
  // switch.
  ASSERT_STORE_OK(enqueue_sync_operation(db, "S", "S:a", "update", "k1", "h", std::nullopt));
  // First binding: only the project is recorded.
  EXPECT_FALSE(must(rebind_source_project(db, "S", "A")));
  EXPECT_EQ(bound(), "A");
  EXPECT_EQ(units(), "a=ha/doc-a/1 b=-/-/-");
  EXPECT_EQ(raw.one("SELECT count(*) FROM sync_operations WHERE status = 'pending'"), "1");
  // A to B: A's state parked, units cleared, pending work dropped.
  EXPECT_TRUE(must(rebind_source_project(db, "S", "B")));
  // Unit b has neither hash nor mapping, so the switch leaves it as it was and parks only one row,
  // the one for a.
  EXPECT_EQ(units(), "a=-/-/- b=-/-/-");
  EXPECT_EQ(raw.rows("SELECT project_id, external_id, content_hash, quenbrix_document_id FROM"
                     " unit_project_bindings"),
            std::vector<std::string>{"A|a|ha|doc-a"});
  EXPECT_EQ(raw.one("SELECT count(*) FROM sync_operations"), "0");
  // Work under B, then back to A: A's state returns, B's is parked.
  raw.exec(
      "UPDATE source_units SET content_hash = 'hb', quenbrix_document_id = 'doc-b',"
      " quenbrix_version = '7' WHERE external_id = 'a'");
  EXPECT_TRUE(must(rebind_source_project(db, "S", "A")));
  EXPECT_EQ(units(), "a=ha/doc-a/1 b=-/-/-");
  // A's parked row stays after it has been restored; B's is added beside it, keyed by project.
  EXPECT_EQ(raw.rows("SELECT project_id, external_id, content_hash, quenbrix_document_id FROM"
                     " unit_project_bindings ORDER BY project_id"),
            (std::vector<std::string>{"A|a|ha|doc-a", "B|a|hb|doc-b"}));
  EXPECT_EQ(bound(), "A");
  // Already bound: nothing at all is written.
  raw.exec("UPDATE settings SET updated_at = 1 WHERE key = 'sync_bound_project:S'");
  EXPECT_FALSE(must(rebind_source_project(db, "S", "A")));
  // The marker 1 would have been replaced by a rewrite of the row with a current time, so its
  // survival shows that the setting was not touched.
  EXPECT_EQ(raw.one("SELECT updated_at FROM settings WHERE key = 'sync_bound_project:S'"), "1");
  EXPECT_FALSE(db.in_transaction());
}

TEST_F(BindingsTest, ProjectIdLimits) {
  struct Case {
    std::string id;
    bool ok;
  };
  std::string two_hundred_wide;
  for (int i = 0; i < 200; ++i) two_hundred_wide += "\xc3\xa9";  // 400 bytes, 200 characters
  // The limit counts characters, not bytes: 200 two-byte characters pass with 400 bytes, while 201
  // single-byte ones fail. An empty id is refused with the same message.
  const Case cases[] = {
      {std::string(200, 'p'), true}, {two_hundred_wide, true}, {std::string(201, 'p'), false}, {"", false}};
  for (const auto& c : cases) {
    auto result = rebind_source_project(db, "S", c.id);
    EXPECT_EQ(result.ok(), c.ok) << c.id.size();
    if (!c.ok) {
      EXPECT_EQ(result.error().text(), "Invalid parameter name: project id exceeds limits");
    }
  }
}

TEST_F(BindingsTest, FailedRebindUndoesEverythingAlsoInsideATransaction) {
  // Needed first: a first binding parks nothing, so the trigger below would not fire without an
  // earlier project.
  ASSERT_FALSE(must(rebind_source_project(db, "S", "A")));
  // Makes the rebind fail while it is under way, at the insert of the parked row.
  raw.exec(
      "CREATE TRIGGER no_parking BEFORE INSERT ON unit_project_bindings BEGIN"
      " SELECT RAISE(ABORT, 'injected failure'); END");
  // The second round relies on the first having left the store unchanged, since it expects the
  // same project and units.
  for (bool nested : {false, true}) {
    SCOPED_TRACE(nested);
    // In the nested round the rebind runs inside a transaction the test opened; in the other it
    // has to manage its own.
    auto tx = nested ? std::optional<Transaction>(must(Transaction::begin(db, TransactionKind::Plain))) : std::nullopt;
    auto result = rebind_source_project(db, "S", "B");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "injected failure");
    EXPECT_EQ(db.in_transaction(), nested);  // the caller's transaction stays the caller's
    // Committing shows that the outer transaction is still usable, and that the failed rebind left
    // nothing in it: the checks below would otherwise see its partial work.
    if (tx) ASSERT_STORE_OK(tx->commit());
    EXPECT_EQ(bound(), "A");
    EXPECT_EQ(units(), "a=ha/doc-a/1 b=-/-/-");
  }
}

TEST_F(BindingsTest, MappingChecksTheBoundProject) {
  LogCapture log;
  // No bound project yet: refused with an empty bound id.
  EXPECT_FALSE(must(set_unit_remote_mapping(db, "S", "a", "doc-2", "2", std::string("P"))));
  // An ASSERT, because the lines below index the captured records.
  ASSERT_EQ(log.records.size(), 1u);
  EXPECT_EQ(log.levels[0], "WARN");
  EXPECT_EQ(log.records[0].first, "quenbrix_companion::db");
  EXPECT_EQ(log.records[0].second,
            "event=sync.mapping_rejected reason=bound_project_mismatch source_id=S"
            " expected_project_id=P bound_project_id=");
  ASSERT_STORE_OK(put_bound_project(db, "S", "P"));
  EXPECT_FALSE(must(set_unit_remote_mapping(db, "S", "a", "doc-2", "2", std::string("Q"))));
  // The refusal names both ids, so the log tells a wrong project from a missing one.
  EXPECT_EQ(log.records.back().second,
            "event=sync.mapping_rejected reason=bound_project_mismatch source_id=S"
            " expected_project_id=Q bound_project_id=P");
  EXPECT_TRUE(must(set_unit_remote_mapping(db, "S", "a", "doc-2", "2", std::string("P"))));
  // Without an expected project the bound one is not compared, so the write goes through.
  EXPECT_TRUE(must(set_unit_remote_mapping(db, "S", "b", "doc-3", "3", std::nullopt)));
  // A mapping write sets document and version only: a keeps its hash "ha", and b still has none.
  EXPECT_EQ(units(), "a=ha/doc-2/2 b=-/doc-3/3");
  raw.exec("UPDATE source_units SET deleted_at = 1 WHERE external_id = 'b'");
  // A tombstoned unit and an unknown external id both answer false, because no live row matches.
  EXPECT_FALSE(must(set_unit_remote_mapping(db, "S", "b", "doc-4", "4", std::nullopt)));
  EXPECT_FALSE(must(set_unit_remote_mapping(db, "S", "zz", "doc-4", "4", std::nullopt)));
}

// A sync writes a unit's mapping twice for every upload, and the write learns once that the
// source's units carry plain ids; whatever changes the units in between (through this
// connection, another one, or a transaction rolled back), each write still reaches every live
// unit of the external id and no other.
TEST_F(BindingsTest, MappingWritesReachEveryLiveUnitOfTheExternalId) {
  // A unit of "a" under an id that is not "S:a", as older stores may hold.
  const auto older_unit = [](MetadataDb& on) {
    SourceUnitRow u;
    u.id = "older-a";
    u.source_id = "S";
    u.external_id = "a";
    must(upsert_source_unit(on, u));
  };
  // Each case makes two mapping writes, doc-1 and then doc-2, with a change in between that the
  // second write has to notice.
  struct Case {
    const char* name;
    std::function<void(BindingsRows&)> before_first;  // may be empty
    std::function<void(BindingsRows&)> between;
    // What the second write returns: false if it reached no live unit.
    bool answer;
    const char* units;  // after the second write
  };
  // Tombstoned units still appear in the listing, so that case shows the unit left at doc-1/1. In
  // the rename case a moves behind b, because the listing follows the row id.
  const std::vector<Case> cases = {
      {"nothing changes", {}, [](BindingsRows&) {}, true, "a=ha/doc-2/2 b=-/-/-"},
      {"another connection adds a unit of the external id",
       {},
       [](BindingsRows& t) {
         t.raw.exec("INSERT INTO source_units (id, source_id, external_id) VALUES ('older-a', 'S', 'a')");
       },
       true,
       "a=ha/doc-2/2 b=-/-/- a=-/doc-2/2"},
      {"this connection adds one",
       {},
       [&](BindingsRows& t) { older_unit(t.db); },
       true,
       "a=ha/doc-2/2 b=-/-/- a=-/doc-2/2"},
      {"another connection tombstones the unit",
       {},
       [](BindingsRows& t) { t.raw.exec("UPDATE source_units SET deleted_at = 1 WHERE id = 'S:a'"); },
       false,
       "a=ha/doc-1/1 b=-/-/-"},
      {"this connection renames the unit's id",
       {},
       [](BindingsRows& t) { must(t.db.execute("UPDATE source_units SET id = 'older-a' WHERE id = 'S:a'")); },
       true,
       "b=-/-/- a=ha/doc-2/2"},
      {"a unit under another id existed from the start", [&](BindingsRows& t) { older_unit(t.db); },
       [](BindingsRows&) {}, true, "a=ha/doc-2/2 b=-/-/- a=-/doc-2/2"},
      {"a rolled-back transaction had it gone", [&](BindingsRows& t) { older_unit(t.db); },
       [](BindingsRows& t) {
         // While "older-a" is deleted, the write inside the transaction sees only units with plain
         // ids. The rollback brings the row back and undoes doc-x, so a second write that still
         // relied on what was seen in between would miss the returned unit.
         auto tx = must(Transaction::begin(t.db, TransactionKind::Plain));
         must(t.db.execute("DELETE FROM source_units WHERE id = 'older-a'"));
         EXPECT_TRUE(must(set_unit_remote_mapping(t.db, "S", "a", "doc-x", "x", std::nullopt)));
         tx.rollback();
       },
       true, "a=ha/doc-2/2 b=-/-/- a=-/doc-2/2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new store per case, hiding the fixture's own members: everything below must go through t,
    // or the cases would share rows.
    BindingsRows t;
    // An empty std::function tests false; calling it would throw.
    if (c.before_first) c.before_first(t);
    EXPECT_TRUE(must(set_unit_remote_mapping(t.db, "S", "a", "doc-1", "1", std::nullopt)));
    c.between(t);
    // The changes must not make this fail outright: even the tombstone case gives an answer, not
    // an error.
    EXPECT_EQ(must(set_unit_remote_mapping(t.db, "S", "a", "doc-2", "2", std::nullopt)), c.answer);
    EXPECT_EQ(t.units(), c.units);
  }
}

// The writes after the first of a sync find their unit by its key: their work is the same for a
// source of 10 units and one of 1,000.
TEST_F(BindingsTest, AMappingWritesWorkDoesNotGrowWithTheSource) {
  std::map<int, std::int64_t> steps;
  for (int units : {10, 1000}) {
    const std::string source = "T" + std::to_string(units);
    add_source(source, "/novel-" + std::to_string(units));
    // One transaction around the inserts spares a commit for each of up to 1,000 units.
    must(db.execute("BEGIN"));
    for (int u = 0; u < units; ++u) add_unit(source, "u" + std::to_string(u));
    must(db.execute("COMMIT"));
    // Left out of the count: this first write may have to look over the source's units, so its
    // work can depend on their number.
    EXPECT_TRUE(must(set_unit_remote_mapping(db, source, "u3", "doc-1", "1", std::nullopt)));
    // Built only after the first write, so that it measures the second alone.
    testing::StatementCount count(db.connection());
    EXPECT_TRUE(must(set_unit_remote_mapping(db, source, "u7", "doc-2", "1", std::nullopt)));
    steps[units] = count.steps();
  }
  // Exact equality works because steps are counted, not time; even one extra step per unit would
  // tell 10 from 1,000.
  EXPECT_EQ(steps[10], steps[1000]);
  // The source filter leaves out the fixture's own unit a, which has a document from the start.
  // The four pairs show that each write hit its one unit and nothing in the other source.
  EXPECT_EQ(raw.one("SELECT group_concat(id || '=' || quenbrix_document_id, ' ') FROM source_units"
                    " WHERE quenbrix_document_id IS NOT NULL AND source_id LIKE 'T%'"),
            "T10:u3=doc-1 T10:u7=doc-2 T1000:u3=doc-1 T1000:u7=doc-2");
}

// A stand-in for the command layer's settings record and its JSON text.
struct TestSettings {
  std::string frequency = "on_save";
  std::optional<std::string> title;
  std::vector<std::string> excluded_unit_ids;
  // Lets the tests compare whole records, for example after a round trip through the store.
  bool operator==(const TestSettings&) const = default;
};

// Gives nullopt for text that does not parse, since the parser is told not to throw and its result
// is then no object, and for a missing or wrongly typed required field. A title that is not a
// string is dropped without refusing the rest.
std::optional<TestSettings> read_settings(std::string_view text) {
  const auto json = qc::Json::parse(text, nullptr, false);
  if (!json.is_object() || !json.contains("frequency") || !json["frequency"].is_string() ||
      !json.contains("excludedUnitIds") || !json["excludedUnitIds"].is_array()) {
    return std::nullopt;
  }
  TestSettings settings{json["frequency"].get<std::string>(), std::nullopt,
                        json["excludedUnitIds"].get<std::vector<std::string>>()};
  if (json.contains("title") && json["title"].is_string()) settings.title = json["title"].get<std::string>();
  return settings;
}

// An absent title is written as null, which read_settings turns back into no title. The order of
// the keys matters, because a test compares the stored text literally. A failing dump, such as one
// on invalid UTF-8, becomes nullopt and does not escape as an exception.
std::optional<std::string> write_settings(const TestSettings& settings) {
  qc::Json json = {{"frequency", settings.frequency},
                   {"title", settings.title ? qc::Json(*settings.title) : qc::Json(nullptr)},
                   {"excludedUnitIds", settings.excluded_unit_ids}};
  try {
    return json.dump();
  } catch (const qc::Json::exception&) {
    return std::nullopt;
  }
}

// The two answers differ so that a test can tell which platform was handed over.
TestSettings defaults_for(const std::string& platform) {
  return TestSettings{platform == "final_draft" ? "manual" : "on_save", std::nullopt, {}};
}

SourceSettingsWrite prepared(const TestSettings& settings) { return source_settings_write(settings, write_settings); }

struct SourcesTest : StoreFixture, ::testing::Test {};

TEST_F(SourcesTest, UpsertKeepsIdentityLinkAndAccount) {
  SourceUpsert s{"S", "scrivener", "/a", "active", "Name", "fp", "P1"};
  ASSERT_STORE_OK(upsert_source(db, s));
  // Gives columns that the upsert does not carry recognisable values, so that an overwrite would
  // show.
  raw.exec("UPDATE sources SET settings_json = '{}', last_seen_at = 3, created_at = 4");
  // Sets an account scope before the second upsert, to show that updating an existing row does not
  // move it into that account.
  db.set_current_scope("00000000000000aa");
  ASSERT_STORE_OK(upsert_source(
      db, SourceUpsert{"S", "final_draft", "/b", "needs_relink", std::nullopt, std::nullopt, std::nullopt}));
  // Absent values are treated differently: the display name is cleared, while the fingerprint and
  // the project link are kept.
  EXPECT_EQ(raw.one("SELECT platform, canonical_path, coalesce(display_name, '-'), fingerprint,"
                    " quenbrix_project_id, status, settings_json, last_seen_at, created_at,"
                    " coalesce(account_id, 'none') FROM sources"),
            "final_draft|/b|-|fp|P1|needs_relink|{}|3|4|none");
  // The row stayed in no account, so the scope does not see it.
  EXPECT_FALSE(must(source_exists(db, "S")));
  db.set_current_scope(std::nullopt);
  EXPECT_TRUE(must(source_exists(db, "S")));
  // The status is already needs_relink from the second upsert, and the row is counted all the
  // same.
  EXPECT_EQ(must(mark_source_needs_relink(db, "S")), 1);
}

TEST_F(SourcesTest, PathLookupsAndListingOrder) {
  add_source("S2", "/same");
  add_source("S1", "/same");
  add_source("S3", "/other");
  // Levels all times first, so that the two updates below are the only differences the queries can
  // sort by.
  raw.exec("UPDATE sources SET created_at = 10, updated_at = 10");
  raw.exec("UPDATE sources SET created_at = 5 WHERE id = 'S3'");
  raw.exec("UPDATE sources SET updated_at = 20 WHERE id = 'S2'");
  // S2 was updated at 20 and S1 at 10, so the later one wins for the shared path.
  EXPECT_EQ(must(newest_source_id_for_path(db, "/same")), "S2");
  raw.exec("UPDATE sources SET updated_at = 20 WHERE id = 'S1'");
  EXPECT_EQ(must(newest_source_id_for_path(db, "/same")), "S1");  // tie: smallest id
  EXPECT_FALSE(must(newest_source_id_for_path(db, "/none")));
  std::vector<std::string> ids;
  for (const auto& row : must(list_sources(db))) ids.push_back(row.id);
  // S3 was created at 5, the others at 10. S1 and S2 tie and come out by id, although S2 was
  // inserted first.
  EXPECT_EQ(ids, (std::vector<std::string>{"S3", "S1", "S2"}));
}

TEST_F(SourcesTest, StoredSettingsFallBackToPlatformDefaults) {
  add_source("F", "/play.fdx", std::nullopt, "final_draft");
  add_source("V", "/novel.scriv");
  struct Case {
    const char* stored;  // nullptr for NULL
    bool kept;
  };
  const std::string good = R"({"frequency":"idle","title":"T","excludedUnitIds":["x"]})";
  // "{}" is valid JSON but lacks the required fields. The row with an empty unit id gets through
  // read_settings and is turned down by the limits check instead.
  const Case cases[] = {
      {nullptr, false},     {"{}", false},
      {"not json", false},  {R"({"frequency":"idle","excludedUnitIds":[""]})", false},  // over the limits
      {good.c_str(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored : "NULL");
    for (const char* path : {"/play.fdx", "/novel.scriv"}) {
      auto stmt =
          must(db.prepare("UPDATE sources SET settings_json = ?1, quenbrix_project_id = 'P'"
                          " WHERE canonical_path = ?2"));
      // A null pointer stands for SQL NULL and needs its own bind call, so that no text is bound.
      if (c.stored) {
        stmt.bind_text(1, c.stored);
      } else {
        stmt.bind_null(1);
      }
      stmt.bind_text(2, path);
      ASSERT_STORE_OK(stmt.run());
      auto lookup = must(source_settings_for_path<TestSettings>(db, path, read_settings, defaults_for));
      ASSERT_TRUE(lookup);
      // The fallback covers the settings alone: project and platform come from the row whether or
      // not the stored text was usable.
      EXPECT_EQ(lookup->quenbrix_project_id, "P");
      const bool fdx = std::string(path) == "/play.fdx";
      EXPECT_EQ(lookup->platform, fdx ? "final_draft" : "scrivener");
      if (c.kept) {
        EXPECT_EQ(lookup->settings, (TestSettings{"idle", "T", {"x"}}));
      } else {
        // Proves that the defaults were asked for with the platform of this very row.
        EXPECT_EQ(lookup->settings.frequency, fdx ? "manual" : "on_save");
      }
    }
  }
  EXPECT_FALSE(must(source_settings_for_path<TestSettings>(db, "/none", read_settings, defaults_for)));
}

TEST_F(SourcesTest, ApplySettingsWritesProjectSettingsAndPause) {
  add_source("S", "/novel");
  TestSettings settings{"on_save", "My novel", {"u1"}};
  auto answer = apply_source_settings(db, "/novel", std::string("P1"), prepared(settings), true);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "S");
  // Compares the stored text byte for byte, so key order and the writer's spacing count.
  EXPECT_EQ(raw.one("SELECT quenbrix_project_id, settings_json FROM sources"),
            R"(P1|{"frequency":"on_save","title":"My novel","excludedUnitIds":["u1"]})");
  EXPECT_EQ(raw.one("SELECT value_json FROM settings WHERE key = 'global_pause:S'"), "1");
  // Linking a project here also records it as the bound one, the setting that rebinding and
  // mapping writes compare against.
  EXPECT_EQ(raw.one("SELECT value_json FROM settings WHERE key = 'sync_bound_project:S'"), "P1");
  // Reads the settings back through the lookup, which shows that the written text passes the
  // reader and the limits.
  EXPECT_EQ(must(source_settings_for_path<TestSettings>(db, "/novel", read_settings, defaults_for))->settings,
            settings);
  // No project unlinks; pause false deletes the key; again with nothing to delete succeeds.
  ASSERT_TRUE(apply_source_settings(db, "/novel", std::nullopt, prepared(settings), false));
  EXPECT_EQ(raw.one("SELECT coalesce(quenbrix_project_id, 'NULL') FROM sources"), "NULL");
  EXPECT_EQ(raw.one("SELECT count(*) FROM settings WHERE key = 'global_pause:S'"), "0");
  ASSERT_TRUE(apply_source_settings(db, "/novel", std::nullopt, prepared(settings), false));
  // Absent leaves the key alone.
  must(settings_put(db, "global_pause:S", "1"));
  ASSERT_TRUE(apply_source_settings(db, "/novel", std::nullopt, prepared(settings), std::nullopt));
  EXPECT_EQ(raw.one("SELECT count(*) FROM settings WHERE key = 'global_pause:S'"), "1");
  EXPECT_FALSE(db.in_transaction());
}

TEST_F(SourcesTest, ApplySettingsRefusals) {
  add_source("S", "/novel");
  const TestSettings plain;
  // One character over the 200 that the project id limit also allows; the title alone makes these
  // settings too long.
  const TestSettings too_long{"on_save", std::string(201, 't'), {}};
  // Holds no JSON text, as when the write function returns nullopt.
  SourceSettingsWrite unwritable{StoreStatus(), std::nullopt};
  struct Case {
    std::string path;
    std::optional<std::string> project;
    SourceSettingsWrite settings;
    std::string error;
  };
  // Each row has a single fault, so the message identifies the check that refused it. An empty
  // project id is an error, whereas nullopt is the valid way to unlink.
  const Case cases[] = {
      {"/elsewhere", std::nullopt, prepared(plain), "source is no longer linked"},
      {"/novel", std::string(201, 'p'), prepared(plain), "Invalid parameter name: project id exceeds limits"},
      {"/novel", std::string(""), prepared(plain), "Invalid parameter name: project id exceeds limits"},
      {"/novel", std::nullopt, prepared(too_long), "Invalid parameter name: source settings exceed limits"},
      {"/novel", std::nullopt, unwritable, "Invalid parameter name: invalid source settings"},
  };
  for (const auto& c : cases) {
    // Asks for a pause as well, so that a refusal that came after a partial write would leave a
    // row for the checks below to find.
    auto answer = apply_source_settings(db, c.path, c.project, c.settings, true);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.error);
    EXPECT_FALSE(db.in_transaction());
    EXPECT_EQ(raw.one("SELECT count(*) FROM settings WHERE key LIKE 'global_pause%'"), "0");
    // The source starts without stored settings, and NULL here shows that no earlier row of the
    // table left any behind either.
    EXPECT_EQ(raw.one("SELECT coalesce(settings_json, 'NULL') FROM sources"), "NULL");
  }
}

}  // namespace
}  // namespace qc::store
