// The written forms of the sync records, as the commands answer them.
#include "sync/sync_forms.h"

#include <gtest/gtest.h>

#include "core/json_write.h"

namespace qc {
namespace {

// Each case pairs a written form with its whole text, so a renamed, reordered or dropped key fails
// the comparison. An absent optional has to appear as null and an empty collection as {} or [],
// not as a missing key.
TEST(SyncForms, WriteEveryKeyWithNullsAndEmptyCollections) {
  struct Case {
    Json json;
    const char* text;
  } cases[] = {
      {sync_result_json(SyncResult{}),
       R"({"source_id":"","accepted_unit_hashes":{},"status":{"syncing":false,"last_synced_at":null,"error":null},"changed_units":[],"unreadable_units":[],"set_aside_units":[],"waiting_units":[]})"},
      {unit_mapping_json({"d", "v"}), R"({"quenbrix_document_id":"d","quenbrix_version":"v"})"},
      {identity_conflict_json({"/old", "/new"}), R"({"stored_path":"/old","new_path":"/new"})"},
      {Json(name_of(ScanStatus::Unreadable)), R"("unreadable")"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.json.dump(), c.text);
}

TEST(SyncForms, ASyncResultCarriesItsUnitsInOrderWithExactNumbers) {
  SyncResult r;
  r.source_id = "scrivener:scrivx-id:X";
  // The hashes go in as b, a and come out as a, b because the map sorts by key. The unit lists
  // keep the order given, so u1 stays ahead of u0.
  r.accepted_unit_hashes = {{"b", "0000000000000002"}, {"a", "0000000000000001"}};
  r.status = {true, "2025-01-02T03:04:05Z", std::nullopt};
  // The title covers two rules at once: the quotes are escaped, while the two bytes of é pass
  // through unescaped. The negative order index must keep its sign, and both absent mapping fields
  // become null.
  SyncUnit created{"u1", "Ch\xc3\xa9 \"1\"",     -3,  "cbf29ce484222325", std::nullopt, std::nullopt, "create", "k1",
                   "3",  {{0, 0, 5}, {1, 6, 9}}, 1252};
  // An empty title or hash stays an empty string; null is kept for the optional fields, here the
  // code page.
  SyncUnit deleted{"u0", "", 7, "", "doc", "v2", "delete", "k0", "3", {}, std::nullopt};
  r.changed_units = {created, deleted};
  // The middle value, the message, has no place in the expected text: just the id and the code are
  // written.
  r.unreadable_units = {{"u9", "cannot read", "cloud_placeholder"}};
  r.set_aside_units = {{"r1", "Notes", "research"}};
  r.waiting_units = {{"u2", 1767322000}};
  const std::string expected =
      R"({"source_id":"scrivener:scrivx-id:X","accepted_unit_hashes":{"a":"0000000000000001","b":"0000000000000002"},)"
      R"("status":{"syncing":true,"last_synced_at":"2025-01-02T03:04:05Z","error":null},"changed_units":[)"
      R"({"external_id":"u1","title":"Ché \"1\"","order_index":-3,"content_hash":"cbf29ce484222325","quenbrix_document_id":null,"quenbrix_version":null,"operation":"create","idempotency_key":"k1","parser_version":"3","paragraph_map":[{"index":0,"start":0,"end":5},{"index":1,"start":6,"end":9}],"code_page_warning":1252},)"
      R"({"external_id":"u0","title":"","order_index":7,"content_hash":"","quenbrix_document_id":"doc","quenbrix_version":"v2","operation":"delete","idempotency_key":"k0","parser_version":"3","paragraph_map":[],"code_page_warning":null}],)"
      R"("unreadable_units":[{"external_id":"u9","code":"cloud_placeholder"}],"set_aside_units":[{"external_id":"r1","title":"Notes","reason":"research"}],)"
      R"("waiting_units":[{"external_id":"u2","retry_at":1767322000}]})";
  EXPECT_EQ(write_json(sync_result_json(r)).value(), expected);
}

}  // namespace
}  // namespace qc
