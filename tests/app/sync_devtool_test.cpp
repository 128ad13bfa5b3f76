// The sync road end to end through companion-devtool script: what the web interface sees when it
// syncs a bundle, reports the upload, scans, edits and maps units, across process runs that share
// one store file.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "common/json.h"
#include "readers/scriv_fixture.h"

namespace {

using namespace qc::readers::testing;

struct SyncDevtool : ::testing::Test {
  TempFolder dir;
  fs::path bundle;
  const std::string source_id = "scrivener:scrivx-id:PROJ-1";

  void SetUp() override {
    bundle = make_bundle(dir.path(), "Novel",
                         scrivx(binder_item("A", "Text", "One") + binder_item("B", "Text", "Two") +
                                binder_item("C", "Text", "Three")),
                         std::map<std::string, std::string>{
                             {"A", cocoa_rtf("First")}, {"B", cocoa_rtf("Second")}, {"C", cocoa_rtf("Third")}});
  }

  std::vector<qc::Json> run(const std::string& text) {
    const fs::path file = dir.path() / "script.txt";
    write_file(file, text);
    fs::create_directories(dir.path() / "data");
    const std::string command = "XDG_DATA_HOME='" + (dir.path() / "data").string() + "' '" QC_BINARY_DIR
                                "/companion-devtool' script '" + file.string() + "' 2>&1";
    std::vector<qc::Json> answers;
    FILE* out = ::popen(command.c_str(), "r");
    if (!out) return answers;
    std::string line;
    for (int c; (c = std::fgetc(out)) != EOF;) {
      if (c != '\n') {
        line += static_cast<char>(c);
        continue;
      }
      // Answers only, as {"ok": value} or {"err": text}; events are not asserted here.
      if (line.rfind("ok ", 0) == 0) answers.push_back(qc::Json{{"ok", qc::Json::parse(line.substr(3))}});
      if (line.rfind("err ", 0) == 0) answers.push_back(qc::Json{{"err", qc::Json::parse(line.substr(4))}});
      line.clear();
    }
    ::pclose(out);
    return answers;
  }

  std::string call(const std::string& name, qc::Json args) const {
    if (!args.contains("projectPath") && name != "begin_account_transition") args["projectPath"] = bundle.string();
    return name + " " + args.dump() + "\n";
  }
  std::string sync(bool detached = false, bool research = false, std::uint64_t epoch = 0) const {
    return (detached ? "&" : "") +
           call("sync_to_quenbrix", {{"apiUrl", "https://example.invalid"},
                                     {"sourceScope",
                                      {{"includeResearch", research}, {"includeNonCompile", false},
                                       {"excludedUnitIds", qc::Json::array()}}},
                                     {"transitionEpoch", epoch}});
  }
  std::string complete(bool accepted) const {
    return call("mark_sync_complete", {{"accepted", accepted}, {"transitionEpoch", 0}});
  }
  std::string scan() const { return call("scan_source_for_changes", qc::Json::object()); }

  static std::vector<std::string> changes(const qc::Json& answer) {
    std::vector<std::string> out;
    for (const auto& u : answer.at("ok").at("changed_units")) {
      out.push_back(u.at("operation").get<std::string>() + " " + u.at("idempotency_key").get<std::string>());
    }
    return out;
  }
  static std::string hash_of(const qc::Json& answer, const std::string& external_id) {
    for (const auto& u : answer.at("ok").at("changed_units")) {
      if (u.at("external_id") == external_id) return u.at("content_hash").get<std::string>();
    }
    return "";
  }
};

TEST_F(SyncDevtool, SyncCompleteScanEditAndMapThroughTheCommands) {
  const auto first = run(sync() + complete(true) + scan() + sync());
  ASSERT_EQ(first.size(), 4u);
  const auto created = changes(first[0]);
  ASSERT_EQ(created.size(), 3u) << first[0].dump();
  for (const auto& c : created) {
    EXPECT_EQ(c.rfind("create " + source_id + ":", 0), 0u) << c;
    EXPECT_EQ(c.substr(c.size() - 2), ":3") << c;
  }
  EXPECT_EQ(first[0].at("ok").at("source_id"), source_id);
  EXPECT_EQ(first[1], (qc::Json{{"ok", {{"syncing", false}, {"last_synced_at", first[1]["ok"]["last_synced_at"]}, {"error", nullptr}}}}));
  EXPECT_TRUE(first[1]["ok"]["last_synced_at"].is_string());
  EXPECT_EQ(first[2], (qc::Json{{"ok", "unchanged"}}));
  EXPECT_EQ(changes(first[3]), std::vector<std::string>{});

  const std::string old_hash = hash_of(first[0], "A");
  write_file(bundle / "Files" / "Data" / "A" / "content.rtf", cocoa_rtf("First, revised"));
  const auto edited = run(scan() + sync() + complete(false) + call("get_sync_status", qc::Json::object()));
  ASSERT_EQ(edited.size(), 4u);
  EXPECT_EQ(edited[0], (qc::Json{{"ok", "changed"}}));
  const auto update = changes(edited[1]);
  ASSERT_EQ(update.size(), 1u);
  const std::string new_hash = hash_of(edited[1], "A");
  EXPECT_EQ(update[0], "update " + source_id + ":A:" + old_hash + ":" + new_hash);
  EXPECT_EQ(edited[2]["ok"]["error"], "sync_rejected");
  EXPECT_EQ(edited[3]["ok"]["error"], "sync_rejected");

  const auto mapped = run(call("record_unit_mapping", {{"externalId", "B"}, {"documentId", "doc-7"}, {"version", "v3"},
                                                       {"transitionEpoch", 0}}) +
                          call("get_unit_mapping", {{"externalId", "B"}}) +
                          call("resolve_external_id", {{"documentId", "doc-7"}}) +
                          call("get_unit_mapping", {{"externalId", "C"}}));
  EXPECT_EQ(mapped, (std::vector<qc::Json>{{{"ok", true}},
                                           {{"ok", {{"quenbrix_document_id", "doc-7"}, {"quenbrix_version", "v3"}}}},
                                           {{"ok", "B"}},
                                           {{"ok", nullptr}}}));
}

TEST_F(SyncDevtool, BinderEditsBetweenSyncsBecomeTheirOperations) {
  ASSERT_EQ(run(sync() + complete(true)).size(), 2u);
  // B renamed, C removed from the binder, a research document added.
  write_file(bundle / "Novel.scrivx",
             scrivx(binder_item("A", "Text", "One") + binder_item("B", "Text", "Two, renamed") +
                    binder_item("R", "ResearchFolder", "Research", children(binder_item("N", "Text", "Notes")))));
  write_file(bundle / "Files" / "Data" / "N" / "content.rtf", cocoa_rtf("Notes"));
  const auto answers = run(sync() + sync(false, true));
  ASSERT_EQ(answers.size(), 2u);
  const auto renamed = changes(answers[0]);
  ASSERT_EQ(renamed.size(), 2u) << answers[0].dump();
  EXPECT_EQ(renamed[0].rfind("update " + source_id + ":B:", 0), 0u);
  EXPECT_NE(renamed[0].find(":title:0:Two, renamed"), std::string::npos);
  EXPECT_EQ(renamed[1].rfind("delete " + source_id + ":C:delete:", 0), 0u);
  EXPECT_EQ(answers[0]["ok"]["set_aside_units"][0]["external_id"], "N");
  // With research included the scope changed: every unit is queued, the research one as new.
  const auto research = changes(answers[1]);
  ASSERT_EQ(research.size(), 4u) << answers[1].dump();
  EXPECT_EQ(research[2].rfind("create " + source_id + ":N:", 0), 0u);
}

TEST_F(SyncDevtool, ATransitionDuringTheReadRecordsNothing) {
  // Enough documents that the read outlasts the transition's round trip.
  std::string items;
  std::map<std::string, std::string> docs;
  for (int i = 0; i < 2000; ++i) {
    const std::string uuid = "D" + std::to_string(i);
    items += binder_item(uuid, "Text", "Chapter " + std::to_string(i));
    docs.emplace(uuid, cocoa_rtf("Text of chapter " + std::to_string(i)));
  }
  bundle = make_bundle(dir.path(), "Long", scrivx(items), docs);
  auto answers = run(sync(true) + call("begin_account_transition", qc::Json::object()));
  ASSERT_EQ(answers.size(), 2u);
  // Whether the transition came before the read began or while it ran, the sync is stale.
  EXPECT_EQ(answers[0], (qc::Json{{"ok", {{"previousEpoch", 0}, {"currentEpoch", 1}}}}));
  EXPECT_EQ(answers[1], (qc::Json{{"err", "stale account transition"}}));
  EXPECT_EQ(run(call("get_sync_status", qc::Json::object())),
            (std::vector<qc::Json>{{{"ok", {{"syncing", false}, {"last_synced_at", nullptr}, {"error", nullptr}}}}}));
}

}  // namespace
