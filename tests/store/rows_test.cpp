/*
 * Checks the readers that turn prepared statements into rows, maps and keyed entries, and the
 * filter that reduces a paragraph map to its permitted fields. The database tests insert rows
 * through a second, raw connection to the same file, then prepare a query on the store's own
 * connection and hand the statement to a reader. Readers take columns by position, so each query
 * fixes the order its reader expects. A value of the wrong type gives a conversion error instead
 * of a partial list.
 */
#include "store/rows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store_test_support.h"

namespace qc::store {
namespace {

using testing::open_fresh;
using testing::RawDb;
using testing::TempFolder;

// The order of these columns is part of the contract with read_source_rows. Status comes last, at
// index 6 counted from zero, and that number appears in the error text checked below.
constexpr const char* kListSources =
    "SELECT id, platform, canonical_path, display_name, fingerprint, quenbrix_project_id, status "
    "FROM sources ORDER BY id";
// order_index is column 5 counted from zero, the position the conversion error must report.
constexpr const char* kListUnits =
    "SELECT id, source_id, external_id, title, unit_type, order_index, content_hash, "
    "quenbrix_document_id, quenbrix_version FROM source_units WHERE deleted_at IS NULL "
    "ORDER BY order_index";

TEST(RowReaders, SourceRowsReadOptionalColumnsAsAbsent) {
  TempFolder folder;
  auto db = open_fresh(folder);
  RawDb raw(db.path());
  // No status is given, so the expected "active" comes from the schema's default. Row a leaves the
  // three nullable columns empty, and row b fills them.
  raw.exec(
      "INSERT INTO sources (id, platform, canonical_path, display_name, fingerprint, quenbrix_project_id) "
      "VALUES ('a', 'scrivener', '/a', NULL, NULL, NULL), ('b', 'final_draft', '/b', 'B', 'f', 'P')");
  auto stmt = db.prepare(kListSources);
  auto rows = read_source_rows(*stmt);
  ASSERT_TRUE(rows) << rows.error().text();
  EXPECT_EQ(*rows, (std::vector<SourceRow>{{"a", "scrivener", "/a", std::nullopt, std::nullopt, std::nullopt, "active"},
                                           {"b", "final_draft", "/b", "B", "f", "P", "active"}}));
}

TEST(RowReaders, ABadRowFailsTheWholeRead) {
  TempFolder folder;
  auto db = open_fresh(folder);
  RawDb raw(db.path());
  // INTEGER affinity keeps a word as text: the column type alone does not make the value an integer.
  raw.exec(
      "INSERT INTO sources (id, platform, canonical_path) VALUES ('a', 'scrivener', '/a'), ('z', 'scrivener', '/z')");
  // SQLite sorts integers before text, so the good unit is read first and the bad one second. The
  // read must still fail as a whole and not return the first unit.
  raw.exec(
      "INSERT INTO source_units (id, source_id, external_id, order_index) VALUES "
      "('a:1', 'a', '1', 0), ('a:2', 'a', '2', 'second')");
  {
    // The block ends this statement before the sources table is dropped and rebuilt below, so no
    // unfinished read stands in the way.
    auto stmt = db.prepare(kListUnits);
    auto units = read_source_unit_rows(*stmt);
    ASSERT_FALSE(units);
    EXPECT_EQ(units.error().kind(), StoreErrorKind::Conversion);
    EXPECT_EQ(units.error().column(), 5);
    EXPECT_EQ(units.error().detail(), "order_index");
    EXPECT_EQ(units.error().storage_class(), "Text");
  }
  // A NULL status, impossible through the schema's constraint, reached through a rebuilt table.
  raw.exec(
      "PRAGMA foreign_keys = OFF; CREATE TABLE s2 AS SELECT * FROM sources; DROP TABLE sources; "
      "ALTER TABLE s2 RENAME TO sources; UPDATE sources SET status = NULL WHERE id = 'z'");
  // CREATE TABLE AS copies columns and rows but not constraints, which is what lets status become
  // NULL. Foreign keys are off during the swap because units still refer to the dropped table. Row
  // a remains valid, so the failure comes at the second row.
  auto stmt = db.prepare(kListSources);
  auto sources = read_source_rows(*stmt);
  ASSERT_FALSE(sources);
  EXPECT_EQ(sources.error().text(), "Invalid column type Null at index: 6, name: status");
}

TEST(RowReaders, MapsAndSets) {
  TempFolder folder;
  auto db = open_fresh(folder);
  RawDb raw(db.path());
  raw.exec(
      "INSERT INTO sources (id, platform, canonical_path) VALUES ('a', 'scrivener', '/a');"
      "INSERT INTO source_units (id, source_id, external_id, content_hash, title_generation) VALUES "
      "('a:1', 'a', '1', 'h1', 2), ('a:2', 'a', '2', NULL, 0), ('a:3', 'a', '3', 'h3', 5);"
      "INSERT INTO sync_operations (id, source_id, source_unit_id, operation_type, idempotency_key) VALUES "
      "('o1', 'a', 'a:1', 'upsert', 'k1'), ('o2', 'a', 'a:1', 'upsert', 'k2'), ('o3', 'a', 'a:3', 'upsert', 'k3')");
  // The query itself leaves out NULL hashes, so unit 2 never reaches the reader and the map holds
  // units 1 and 3.
  auto hashes_stmt = db.prepare(
      "SELECT external_id, content_hash FROM source_units WHERE source_id = ?1 AND content_hash IS NOT NULL");
  hashes_stmt->bind_text(1, "a");
  auto hashes = read_stored_hashes(*hashes_stmt);
  ASSERT_TRUE(hashes);
  EXPECT_EQ(*hashes, (std::map<std::string, std::string>{{"1", "h1"}, {"3", "h3"}}));

  auto gen_stmt = db.prepare("SELECT external_id, title_generation FROM source_units ORDER BY id");
  auto generations = read_title_generations(*gen_stmt);
  ASSERT_TRUE(generations);
  EXPECT_EQ(*generations, (std::map<std::string, std::int64_t>{{"1", 2}, {"2", 0}, {"3", 5}}));

  // Two operations belong to a:1 and one to a:3, so three rows give two keys. Just the ids are
  // compared, as the test makes no claim about the retry times.
  auto ids_stmt = db.prepare("SELECT source_unit_id, attempts FROM sync_operations");
  auto ids = read_backoff_units(*ids_stmt);
  ASSERT_TRUE(ids);
  std::set<std::string> keys;
  for (const auto& [id, retry_at] : *ids) keys.insert(id);
  EXPECT_EQ(keys, (std::set<std::string>{"a:1", "a:3"}));

  // A repeated key keeps the later row.
  auto repeated = db.prepare("SELECT 'k', 'first' UNION ALL SELECT 'k', 'second'");
  EXPECT_EQ((*read_stored_hashes(*repeated)).at("k"), "second");
}

TEST(ParagraphMap, KeepsOnlyTheIdAndOffsetsThatPassTheirRules) {
  // 64 is the longest id that passes; the cases below add one character to reach the first length
  // that fails.
  const std::string id64(64, 'x');
  struct Case {
    const char* name;
    qc::Json input;
    qc::Json expected;
  };
  // A field that breaks its rule is dropped alone, and its element stays, if need be as {}, so
  // positions in the array are kept. In the mixed element the id has a space, end_offset is a
  // string and text is not a permitted field, which leaves start_offset. A no-break space spoils
  // an id just as a plain one does.
  const Case cases[] = {
      {"mixed element", qc::Json::parse(R"([{"id":"a b","start_offset":3,"end_offset":"9","text":"secret"}])"),
       qc::Json::parse(R"([{"start_offset":3}])")},
      {"not an object", qc::Json::parse(R"([5, null, "x", []])"), qc::Json::parse("[{},{},{},{}]")},
      {"id of 64", qc::Json::array({{{"id", id64}, {"end_offset", 2.5}}}),
       qc::Json::array({{{"id", id64}, {"end_offset", 2.5}}})},
      {"id of 65", qc::Json::array({{{"id", id64 + "x"}}}), qc::Json::parse("[{}]")},
      {"64 characters of two bytes",
       qc::Json::array({{{"id",
                          [] {
                            std::string s;
                            // Each character takes two bytes, so the id is 128 bytes long but 64
                            // characters. It passes, which shows that the limit counts characters.
                            for (int i = 0; i < 64; ++i) s += "\xc3\xa9";
                            return s;
                          }()}}}),
       qc::Json::array({{{"id",
                          [] {
                            std::string s;
                            for (int i = 0; i < 64; ++i) s += "\xc3\xa9";
                            return s;
                          }()}}})},
      {"no-break space",
       qc::Json::array({{{"id",
                          "a\xc2\xa0"
                          "b"}}}),
       qc::Json::parse("[{}]")},
      {"empty id and numeric id", qc::Json::parse(R"([{"id":""},{"id":7}])"), qc::Json::parse("[{},{}]")},
      {"key order of the output", qc::Json::parse(R"([{"end_offset":1,"start_offset":0,"id":"p1"}])"),
       qc::Json::parse(R"([{"id":"p1","start_offset":0,"end_offset":1}])")},
      {"empty", qc::Json::array(), qc::Json::array()},
  };
  for (const auto& c : cases) {
    // Comparing the written-out text makes the order of the keys count as well as their values.
    EXPECT_EQ(paragraph_map_from_json(c.input).dump(), c.expected.dump()) << c.name;
  }
}

}  // namespace
}  // namespace qc::store
