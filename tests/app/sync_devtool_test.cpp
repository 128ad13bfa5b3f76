// The sync road end to end through companion-devtool script: what the web interface sees when it
// syncs a bundle, reports the upload, scans, edits and maps units, across process runs that share
// one store file.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "common/json.h"
#include "kit/devtool.h"
#include "readers/scriv_fixture.h"

namespace {

using namespace qc::readers::testing;

// Each run call plays one script against the same data folder, so what an earlier call stored is
// there for the next. Helpers that build script lines are combined with +, and the static ones
// pick apart the answers.
struct SyncDevtool : ::testing::Test {
  TempFolder dir;
  fs::path bundle;
  // The expected id is built from the project identifier in the binder and not from the path,
  // which is why copies and moved bundles can collide on it.
  const std::string source_id = "scrivener:scrivx-id:PROJ-1";

  void SetUp() override {
    bundle = make_bundle(
        dir.path(), "Novel",
        scrivx(binder_item("A", "Text", "One") + binder_item("B", "Text", "Two") + binder_item("C", "Text", "Three")),
        std::map<std::string, std::string>{
            {"A", cocoa_rtf("First")}, {"B", cocoa_rtf("Second")}, {"C", cocoa_rtf("Third")}});
  }

  std::vector<qc::Json> run(const std::string& text) {
    std::vector<qc::Json> answers;
    for (const auto& line : qc::testing::devtool_script(dir.path() / "data", text)) {
      // Answers only, as {"ok": value} or {"err": text}; events are not asserted here.
      if (line.rfind("ok ", 0) == 0) answers.push_back(qc::Json{{"ok", qc::Json::parse(line.substr(3))}});
      if (line.rfind("err ", 0) == 0) answers.push_back(qc::Json{{"err", qc::Json::parse(line.substr(4))}});
    }
    return answers;
  }

  // Fills in the fixture's bundle unless the arguments already name a path, so conflict() and
  // others can point elsewhere. begin_account_transition is sent without one. The bundle is read
  // at the time of the call, so a case may assign a new one first.
  std::string call(const std::string& name, qc::Json args) const {
    if (!args.contains("projectPath") && name != "begin_account_transition") args["projectPath"] = bundle.string();
    return name + " " + args.dump() + "\n";
  }
  // With detached set, the line starts with "&" and the script moves on to its next command
  // without waiting for this answer. The epoch is the one the caller believes is current; if a
  // transition has moved it on, the sync is refused as stale.
  std::string sync(bool detached = false, bool research = false, std::uint64_t epoch = 0) const {
    return (detached ? "&" : "") +
           call(
               "sync_to_quenbrix",
               {{"apiUrl", "https://example.invalid"},
                {"sourceScope",
                 {{"includeResearch", research}, {"includeNonCompile", false}, {"excludedUnitIds", qc::Json::array()}}},
                {"transitionEpoch", epoch}});
  }
  std::string complete(bool accepted) const {
    return call("mark_sync_complete", {{"accepted", accepted}, {"transitionEpoch", 0}});
  }
  // The same script line for the manuscript at another path.
  static std::string at(const std::string& path, const std::string& line) {
    // The first space ends the command name and the rest is JSON, so a path with spaces in the
    // arguments does no harm. Whatever projectPath call() put in is overwritten, and a leading "&"
    // stays with the name.
    const auto space = line.find(' ');
    qc::Json args = qc::Json::parse(line.substr(space + 1));
    args["projectPath"] = path;
    return line.substr(0, space) + " " + args.dump() + "\n";
  }
  static std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
  std::string conflict(const std::string& path) const {
    return call("get_identity_conflict", {{"projectPath", path}, {"transitionEpoch", 0}});
  }
  static std::vector<std::string> operations(const qc::Json& answer) {
    std::vector<std::string> out;
    for (const auto& u : answer.at("ok").at("changed_units")) out.push_back(u.at("operation").get<std::string>());
    return out;
  }
  // Ids are joined by single spaces in the order of the answer, so units A and B give "A B" and
  // none gives an empty string.
  static std::string unreadable(const qc::Json& answer) {
    std::string out;
    for (const auto& u : answer.at("ok").at("unreadable_units")) {
      out += (out.empty() ? "" : " ") + u.at("external_id").get<std::string>();
    }
    return out;
  }
  std::string scan() const { return call("scan_source_for_changes", qc::Json::object()); }

  static std::vector<std::string> changes(const qc::Json& answer) {
    std::vector<std::string> out;
    for (const auto& u : answer.at("ok").at("changed_units")) {
      out.push_back(u.at("operation").get<std::string>() + " " + u.at("idempotency_key").get<std::string>());
    }
    return out;
  }
  // An empty string means the unit is not among the changes, so callers should first check that it
  // was queued.
  static std::string hash_of(const qc::Json& answer, const std::string& external_id) {
    for (const auto& u : answer.at("ok").at("changed_units")) {
      if (u.at("external_id") == external_id) return u.at("content_hash").get<std::string>();
    }
    return "";
  }
};

// Follows one source through its life: first sync, acceptance, an edit, a rejected upload and unit
// mappings, spread over three runs that share the store.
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
  // The time is copied from the answer itself because it cannot be known beforehand; the check
  // after this one makes sure it is a string and not null.
  EXPECT_EQ(
      first[1],
      (qc::Json{
          {"ok", {{"syncing", false}, {"last_synced_at", first[1]["ok"]["last_synced_at"]}, {"error", nullptr}}}}));
  EXPECT_TRUE(first[1]["ok"]["last_synced_at"].is_string());
  EXPECT_EQ(first[2], (qc::Json{{"ok", "unchanged"}}));
  EXPECT_EQ(changes(first[3]), std::vector<std::string>{});

  // Accepting the first sync made this hash the base for later comparisons, so it must come back
  // as the old half of the update's key.
  const std::string old_hash = hash_of(first[0], "A");
  write_file(bundle / "Files" / "Data" / "A" / "content.rtf", cocoa_rtf("First, revised"));
  const auto edited = run(scan() + sync() + complete(false) + call("get_sync_status", qc::Json::object()));
  ASSERT_EQ(edited.size(), 4u);
  EXPECT_EQ(edited[0], (qc::Json{{"ok", "changed"}}));
  const auto update = changes(edited[1]);
  ASSERT_EQ(update.size(), 1u);
  const std::string new_hash = hash_of(edited[1], "A");
  // The key names both ends of the change, the accepted hash and then the new one. The same edit
  // therefore gives the same key, while a further edit gives another.
  EXPECT_EQ(update[0], "update " + source_id + ":A:" + old_hash + ":" + new_hash);
  // A rejection is stored as the source's error, so the status asked for afterwards still shows
  // it.
  EXPECT_EQ(edited[2]["ok"]["error"], "sync_rejected");
  EXPECT_EQ(edited[3]["ok"]["error"], "sync_rejected");

  const auto mapped =
      run(call("record_unit_mapping",
               {{"externalId", "B"}, {"documentId", "doc-7"}, {"version", "v3"}, {"transitionEpoch", 0}}) +
          call("get_unit_mapping", {{"externalId", "B"}}) + call("resolve_external_id", {{"documentId", "doc-7"}}) +
          call("get_unit_mapping", {{"externalId", "C"}}));
  // The mapping is found from both sides, by unit and by document. Unit C was never mapped and
  // answers null, not an error.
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
  // No completion is reported between these two syncs, so the second is still compared with the
  // state accepted at the start and lists the rename and the removal again.
  const auto answers = run(sync() + sync(false, true));
  ASSERT_EQ(answers.size(), 2u);
  // Only B and C appear, since A kept both its title and its text. B's text is unchanged too, so
  // its update comes from the title alone, and the new title is part of the key.
  const auto renamed = changes(answers[0]);
  ASSERT_EQ(renamed.size(), 2u) << answers[0].dump();
  EXPECT_EQ(renamed[0].rfind("update " + source_id + ":B:", 0), 0u);
  EXPECT_NE(renamed[0].find(":title:0:Two, renamed"), std::string::npos);
  EXPECT_EQ(renamed[1].rfind("delete " + source_id + ":C:delete:", 0), 0u);
  // N is left out by the scope, not lost: it is reported as set aside while research is excluded.
  EXPECT_EQ(answers[0]["ok"]["set_aside_units"][0]["external_id"], "N");
  // With research included the scope changed: every unit is queued, the research one as new.
  const auto research = changes(answers[1]);
  ASSERT_EQ(research.size(), 4u) << answers[1].dump();
  EXPECT_EQ(research[2].rfind("create " + source_id + ":N:", 0), 0u);
}

// The sync carries epoch 0 and is detached, so the transition to epoch 1 can overtake it. The
// transition's answer therefore comes first and the sync's second.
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
  // A separate run reads the status from the store: the refused sync left no syncing flag, no time
  // and no error behind.
  EXPECT_EQ(run(call("get_sync_status", qc::Json::object())),
            (std::vector<qc::Json>{{{"ok", {{"syncing", false}, {"last_synced_at", nullptr}, {"error", nullptr}}}}}));
}

// Saves cut short, vanished folders and copies of a project, each as the web interface meets
// them: nothing of the writer's accepted text is replaced, moved or deleted.
TEST_F(SyncDevtool, ACutShortOrEmptiedDocumentQueuesNoUpdate) {
  ASSERT_EQ(run(sync() + complete(true)).size(), 2u);
  const std::string whole = cocoa_rtf("First, and then some more of it");
  // Dropping the last 12 bytes removes the end of the RTF. The text also differs from the accepted
  // "First", so a reader that took the cut file at face value would queue an update.
  write_file(bundle / "Files" / "Data" / "A" / "content.rtf", whole.substr(0, whole.size() - 12));
  // A file of zero bytes must count as unreadable and not as a chapter the writer emptied, or the
  // accepted text of B would be replaced with nothing.
  write_file(bundle / "Files" / "Data" / "B" / "content.rtf", "");
  const auto answers = run(sync() + scan());
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(changes(answers[0]), std::vector<std::string>{}) << answers[0].dump();
  // C was not touched, so it is in neither list.
  EXPECT_EQ(unreadable(answers[0]), "A B");
  EXPECT_EQ(answers[1], (qc::Json{{"ok", "unreadable"}}));
}

TEST_F(SyncDevtool, AProjectWithoutItsDataFolderOrAContentFileQueuesNothing) {
  ASSERT_EQ(run(sync() + complete(true)).size(), 2u);
  // With the folder gone every document would look missing. The sync fails as a whole rather than
  // listing three units, and the scan answers "unreadable" instead of "changed".
  fs::rename(bundle / "Files" / "Data", bundle / "Files" / "Data.moved");
  const auto gone = run(sync() + scan());
  ASSERT_EQ(gone.size(), 2u);
  EXPECT_TRUE(gone[0].contains("err")) << gone[0].dump();
  EXPECT_EQ(gone[1], (qc::Json{{"ok", "unreadable"}}));
  // Put back so that the second half starts from a whole bundle, with C's file as its one fault.
  fs::rename(bundle / "Files" / "Data.moved", bundle / "Files" / "Data");

  // One content file gone while the store holds its text: unreadable, not an empty chapter.
  fs::remove(bundle / "Files" / "Data" / "C" / "content.rtf");
  const auto one = run(sync() + scan());
  ASSERT_EQ(one.size(), 2u);
  EXPECT_EQ(changes(one[0]), std::vector<std::string>{}) << one[0].dump();
  EXPECT_EQ(unreadable(one[0]), "C");
  EXPECT_EQ(one[1], (qc::Json{{"ok", "unreadable"}}));
}

TEST_F(SyncDevtool, AnUndoneDeleteIsNeverApplied) {
  ASSERT_EQ(run(sync() + complete(true)).size(), 2u);
  // The binder's exact bytes are kept so that the undo restores the very file that was accepted.
  const std::string binder = read_file(bundle / "Novel.scrivx");
  write_file(bundle / "Novel.scrivx", scrivx(binder_item("A", "Text", "One") + binder_item("B", "Text", "Two")));
  const auto removed = run(sync());
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(operations(removed[0]), std::vector<std::string>{"delete"});
  // The writer undoes it before the web interface reported that sync.
  write_file(bundle / "Novel.scrivx", binder);
  // The acceptance must apply to the sync just before it, which lists nothing, and not to the
  // earlier one with the delete. Were that delete applied, the store would no longer know C and
  // the next sync would list it as a create.
  const auto undone = run(sync() + complete(true) + sync() + scan());
  ASSERT_EQ(undone.size(), 4u);
  EXPECT_EQ(changes(undone[0]), std::vector<std::string>{});
  EXPECT_EQ(changes(undone[2]), std::vector<std::string>{}) << undone[2].dump();
  EXPECT_EQ(undone[3], (qc::Json{{"ok", "unchanged"}}));
}

// The link points at the folder that contains it, so the bundle can be reached through it as well
// as directly.
TEST_F(SyncDevtool, OneFolderInSeveralSpellingsIsOneSource) {
  fs::create_directory_symlink(dir.path(), dir.path() / "linked");
  // A trailing slash, a doubled slash and a link. The first two are joined as text because the
  // path type's own / operator would add just one separator.
  const std::string spellings[] = {bundle.string() + "/", dir.path().string() + "//Novel.scriv",
                                   (dir.path() / "linked" / "Novel.scriv").string()};
  // Two answers link the source, three pairs of sync and conflict follow at 2 to 7, then the plain
  // spelling's sync at 8 and the list at 9, which makes ten.
  std::string script = at(spellings[0], sync()) + at(spellings[0], complete(true));
  for (const auto& path : spellings) script += at(path, sync()) + conflict(path);
  script += sync() + call("list_watched_sources", qc::Json::object());
  const auto answers = run(script);
  ASSERT_EQ(answers.size(), 10u);
  for (std::size_t i = 2; i < 8; i += 2) {
    EXPECT_EQ(changes(answers[i]), std::vector<std::string>{}) << answers[i].dump();
    EXPECT_EQ(answers[i]["ok"]["source_id"], source_id);
    EXPECT_EQ(answers[i + 1], (qc::Json{{"ok", nullptr}}));
  }
  EXPECT_EQ(changes(answers[8]), std::vector<std::string>{});
  ASSERT_EQ(answers[9]["ok"].size(), 1u) << answers[9].dump();
  EXPECT_EQ(answers[9]["ok"][0]["path"], fs::canonical(bundle).string());
}

// Needs a file system that tells upper from lower case; elsewhere both names would be one folder
// and the copy could not be made.
TEST_F(SyncDevtool, NamesThatDifferInLetterCaseAreTwoSources) {
  const fs::path lower = dir.path() / "novel.scriv";
  fs::copy(bundle, lower, fs::copy_options::recursive);
  fs::rename(lower / "Novel.scrivx", lower / "novel.scrivx");
  // The copy carries the same project identifier as the linked bundle, so its sync waits for a
  // choice. Until "separate" is chosen nothing is queued for it; afterwards it has an id of its
  // own and its three units are all new.
  const auto answers = run(sync() + complete(true) + at(lower.string(), sync()) + conflict(lower.string()) +
                           call("resolve_identity_conflict",
                                {{"projectPath", lower.string()}, {"choice", "separate"}, {"transitionEpoch", 0}}) +
                           at(lower.string(), sync()) + call("list_watched_sources", qc::Json::object()));
  ASSERT_EQ(answers.size(), 7u);
  EXPECT_EQ(answers[2], (qc::Json{{"err", "identity_choice_required"}}));
  EXPECT_EQ(answers[3], (qc::Json{{"ok", {{"stored_path", bundle.string()}, {"new_path", lower.string()}}}}));
  EXPECT_EQ(answers[4], (qc::Json{{"ok", true}}));
  EXPECT_NE(answers[5]["ok"]["source_id"], source_id);
  EXPECT_EQ(operations(answers[5]), (std::vector<std::string>{"create", "create", "create"}));
  EXPECT_EQ(answers[6]["ok"].size(), 2u) << answers[6].dump();
}

TEST_F(SyncDevtool, AnotherProjectAtALinkedPathQueuesNothingAndIsAConflict) {
  ASSERT_EQ(run(sync() + complete(true)).size(), 2u);
  fs::remove_all(bundle);
  std::string binder = scrivx(binder_item("X", "Text", "Other"));
  // Both identifiers are six characters long, so the binder keeps its shape. If the fixture's
  // identifier changed, find would give npos and replace would throw, not pass unnoticed.
  binder.replace(binder.find("PROJ-1"), 6, "PROJ-9");
  make_bundle(dir.path(), "Novel", binder, std::map<std::string, std::string>{{"X", cocoa_rtf("Other")}});
  const auto answers = run(sync() + conflict(bundle.string()) + call("get_sync_status", qc::Json::object()));
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0], (qc::Json{{"err", "identity_choice_required"}}));
  // Both paths are the same because the conflict is about what lies there: the stored source's
  // place now holds another project. Without this stop, A, B and C would look deleted and X new.
  EXPECT_EQ(answers[1], (qc::Json{{"ok", {{"stored_path", bundle.string()}, {"new_path", bundle.string()}}}}));
  // The refused sync must not leave the source marked as syncing.
  EXPECT_EQ(answers[2]["ok"]["syncing"], false);
}

// Final Draft files: a backup of the first version, a cut-short save and duplicate numbers.
struct ScreenplayDevtool : SyncDevtool {
  fs::path script_path;
  // GoogleTest calls just this override, so the base set-up has to be called by hand.
  void SetUp() override {
    SyncDevtool::SetUp();
    script_path = dir.path() / "Pilot.fdx";
  }
  // Heading, number and action go into the XML unescaped, so they must not hold characters such as
  // & or <.
  static std::string scene(const std::string& heading, const std::string& number, const std::string& action) {
    return "<Paragraph Type=\"Scene Heading\" Number=\"" + number + "\"><Text>" + heading +
           "</Text></Paragraph><Paragraph Type=\"Action\"><Text>" + action + "</Text></Paragraph>";
  }
  static std::string screenplay(const std::string& paragraphs) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<FinalDraft DocumentType=\"Script\" Version=\"5\"><Content>" +
           paragraphs + "</Content></FinalDraft>\n";
  }
  // sync() first fills in the Scrivener bundle's path, and at() then replaces it with the
  // screenplay's.
  std::string sync_fdx(const fs::path& path) const { return at(path.string(), sync()); }
  std::string complete_fdx(const fs::path& path) const { return at(path.string(), complete(true)); }
};

TEST_F(ScreenplayDevtool, ABackupOfTheFirstVersionIsAConflictAndMovesNothing) {
  const std::string first = screenplay(scene("INT. A", "1", "First take.") + scene("INT. B", "2", "Two."));
  write_file(script_path, first);
  const auto linked = run(sync_fdx(script_path) + complete_fdx(script_path));
  ASSERT_EQ(linked.size(), 2u);
  const std::string id = linked[0]["ok"]["source_id"].get<std::string>();
  // Accepting a second take makes the store differ from the first version, which is what lets the
  // last check tell whether the backup had any effect.
  write_file(script_path, screenplay(scene("INT. A", "1", "Second take.") + scene("INT. B", "2", "Two.")));
  ASSERT_EQ(run(sync_fdx(script_path) + complete_fdx(script_path)).size(), 2u);

  const fs::path backup = dir.path() / "backup" / "Pilot.fdx";
  write_file(backup, first);
  const auto answers = run(sync_fdx(backup) + conflict(backup.string()) + sync_fdx(script_path));
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0], (qc::Json{{"err", "identity_choice_required"}}));
  EXPECT_EQ(answers[1], (qc::Json{{"ok", {{"stored_path", script_path.string()}, {"new_path", backup.string()}}}}));
  // The source stayed where it was, with the second take accepted.
  EXPECT_EQ(answers[2]["ok"]["source_id"], id);
  // The file here still holds the second take. Had the backup's first take been recorded or the
  // source moved, this sync would list an update for scene 1.
  EXPECT_EQ(changes(answers[2]), std::vector<std::string>{}) << answers[2].dump();
}

TEST_F(ScreenplayDevtool, ACutShortSaveAndDuplicateNumbersQueueNoCutTextAndNoDelete) {
  const std::string whole = screenplay(scene("INT. A", "1", "One.") + scene("INT. B", "2", "Two, the whole scene.") +
                                       scene("INT. C", "3", "Three."));
  write_file(script_path, whole);
  ASSERT_EQ(run(sync_fdx(script_path) + complete_fdx(script_path)).size(), 2u);

  // The cut falls inside scene B's action: scene A is whole, B breaks off and C is absent. B is
  // the one unreadable unit, and C's absence must not be read as a delete, because the file does
  // not reach its own end.
  write_file(script_path, whole.substr(0, whole.find("the whole scene")));
  const auto cut = run(sync_fdx(script_path));
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(changes(cut[0]), std::vector<std::string>{}) << cut[0].dump();
  EXPECT_EQ(cut[0]["ok"]["unreadable_units"].size(), 1u);

  // Scene C given B's number: both unreadable, and neither they nor anything else is deleted.
  write_file(script_path, screenplay(scene("INT. A", "1", "One.") + scene("INT. B", "2", "Two, the whole scene.") +
                                     scene("INT. C", "2", "Three.")));
  // Number 3 has vanished from a file that is otherwise well formed, which alone would look like a
  // removed scene. With number 2 used twice it is unclear which scene is which, so no change is
  // queued.
  const auto doubled = run(sync_fdx(script_path));
  ASSERT_EQ(doubled.size(), 1u);
  EXPECT_EQ(changes(doubled[0]), std::vector<std::string>{}) << doubled[0].dump();
  EXPECT_FALSE(doubled[0]["ok"]["unreadable_units"].empty());
}

}  // namespace
