/*
 * Builds small projects on disk, reads them back and compares paths, texts, JSON and errors with
 * exact expected values. Most tests join binder items into a manifest string, hand it to
 * make_bundle with a map from uuid to RTF bytes, call read_scrivener_project and look the results
 * up with find_doc. Trouble shows at several levels that the tests keep apart: the whole read
 * fails, a binder item is dropped, a document is listed in unreadable_units, or a document carries
 * only a conversion_error. The JSON tests skip the disk and fill the result structure by hand, and
 * the last two tests work from a real project that may be absent. Tests that write files do so in
 * a temporary folder of their own, so they share no state.
 */
#include "readers/scrivener_project.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "kit/corpus.h"
#include "readers/scriv_fixture.h"
#include "readers/scrivener_paths.h"
#include "testing/placeholder_file_system.h"

namespace qc::readers {
namespace {

using namespace qc::readers::testing;
using Docs = std::map<std::string, std::string>;

// Searches depth first, each document before its children, so the first match in binder order is
// returned. The pointer leads into the vector passed in and is good only while that vector lives
// unchanged. A document without a uuid matches nothing, because an empty optional never equals a
// string.
const BinderDocument* find_doc(const std::vector<BinderDocument>& docs, const std::string& uuid) {
  for (const auto& d : docs) {
    if (d.uuid == uuid) return &d;
    if (const auto* inner = find_doc(d.children, uuid)) return inner;
  }
  return nullptr;
}

TEST(ScrivenerPaths, HasExtensionIgnoreCase) {
  struct Case {
    const char* path;
    bool scrivx;
  };
  // Only the text after the last dot of the final name counts, so "Novel.scrivx.bak" fails. A
  // leading dot starts a name and not an extension, which rules out "/a/.scrivx", while the
  // trailing slash of "/a/b.scrivx/" is ignored.
  const Case cases[] = {
      {"/a/Novel.scrivx", true}, {"/a/Novel.SCRIVX", true}, {"Novel.ScrivX", true},    {"/a/Novel.scrivx.bak", false},
      {"/a/.scrivx", false},     {"/a/Novel", false},       {"/a/Novel.scriv", false}, {"/a/Novel.", false},
      {"/a/b.scrivx/", true},    {"/a/..", false},          {"/a/x.scrivxx", false},
  };
  for (const auto& c : cases) EXPECT_EQ(has_extension_ignore_case(c.path, "scrivx"), c.scrivx) << c.path;
  // The name ends in exactly the bytes asked for and still must not match: the comparison is one
  // of text, and these bytes are not text.
  EXPECT_FALSE(has_extension_ignore_case(std::string("/a/N.\xFF\xFE"), "\xFF\xFE"));  // not UTF-8
}

TEST(ScrivenerPaths, CloudFolderWarning) {
  const std::string icloud =
      "This manuscript is in iCloud Drive. Manuscripts stored in iCloud may experience sync "
      "conflicts. Consider moving to a local folder.";
  const std::string onedrive =
      "This manuscript is in OneDrive. Scrivener's multi-file format may not sync reliably "
      "with OneDrive. Consider moving to a local folder.";
  const std::string gdrive =
      "This manuscript is in Google Drive. Scrivener's multi-file format may not sync "
      "reliably with Google Drive. Consider moving to a local folder.";
  struct Case {
    const char* path;
    std::optional<std::string> warning;
  };
  // Both kinds of separator have to split the path, whatever system runs the test. Service names
  // are matched with their case, so "onedrive" gives no warning, yet a suffix as in "OneDrive -
  // Firm" is accepted. "My Drive" alone is enough for the Google warning.
  const Case cases[] = {
      {"C:\\Users\\me\\OneDrive\\Novel.scriv", onedrive},
      {"C:\\Users\\me\\OneDrive - Firm\\Novel.scriv", onedrive},
      {"C:\\Users\\me\\onedrive\\Novel.scriv", std::nullopt},
      {"C:\\Users\\me\\iCloudDrive\\Novel.scriv", icloud},
      {"/Users/me/Library/Mobile Documents/com~apple~CloudDocs/Novel.scriv", icloud},
      {"G:\\Google Drive\\My Drive\\Novel.scriv", gdrive},
      {"/home/me/My Drive/Novel.scriv", gdrive},
      {"D:\\Dropbox (Personal)\\Novel.scriv", std::nullopt},
      {"/home/me/iCloud Drive/OneDrive/x.scriv", icloud},  // the first service in order wins
      {"/home/me/Novels/x.scriv", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(cloud_folder_warning(c.path), c.warning) << c.path;
}

TEST(ScrivenerPaths, LocateManifest) {
  TempFolder dir;
  const auto one = dir.path() / "one.scriv";
  write_file(one / "Novel.SCRIVX", "x");
  // If this backup were counted, the folder would hold two manifests and the lookup below would
  // fail instead of returning the upper-case one.
  write_file(one / "Novel.scrivx.bak", "x");
  auto found = locate_scrivx_manifest(one, machine_file_system());
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found.value(), one / "Novel.SCRIVX");

  const auto two = dir.path() / "two.scriv";
  write_file(two / "a.scrivx", "x");
  fs::create_directories(two / "b.scrivx");  // a folder with the extension counts as well
  auto multiple = locate_scrivx_manifest(two, machine_file_system());
  ASSERT_FALSE(multiple.ok());
  EXPECT_EQ(multiple.error().code, kMultipleScrivx);
  EXPECT_EQ(multiple.error().message, "2 .scrivx files found");

  // No manifest and too many manifests get different codes, so a caller can tell an empty bundle
  // from an ambiguous one.
  fs::create_directories(dir.path() / "none.scriv");
  EXPECT_EQ(locate_scrivx_manifest(dir.path() / "none.scriv", machine_file_system()).error().code, kCorruptScrivx);
  auto missing = locate_scrivx_manifest(dir.path() / "missing.scriv", machine_file_system());
  ASSERT_FALSE(missing.ok());
  EXPECT_FALSE(missing.error().code.has_value());  // the listing's own failure, not a count of manifests
  EXPECT_EQ(missing.error().kind, FsErrorKind::NotFound);
}

// The resolver takes either a bundle folder or the manifest itself and answers with the manifest's
// path. Its failures are strings for the user, with an optional code beside them in the error
// record.
TEST(ScrivenerProject, ResolveTheProjectPath) {
  TempFolder dir;
  const auto bundle = make_bundle(dir.path(), "Novel", scrivx(""), Docs{});
  write_file(dir.path() / "Upper.SCRIVX", scrivx(""));
  write_file(dir.path() / "plain.txt", "x");
  fs::create_directories(dir.path() / "empty.scriv");
  write_file(dir.path() / "two.scriv" / "a.scrivx", "x");
  write_file(dir.path() / "two.scriv" / "b.scrivx", "x");
  const std::string d = dir.path().string();

  struct Case {
    fs::path path;
    std::string message;  // empty: resolves to `expected`
    std::string code;     // empty: none
    fs::path expected;
  };
  // The extension picks the message before existence does: "Missing.SCRIVX" is a manifest that was
  // not found, while "nowhere", just as absent, is an invalid project path. Only the folder with
  // two manifests carries a code.
  const Case cases[] = {
      {bundle, "", {}, bundle / "Novel.scrivx"},
      {bundle / "Novel.scrivx", "", {}, bundle / "Novel.scrivx"},
      {dir.path() / "Upper.SCRIVX", "", {}, dir.path() / "Upper.SCRIVX"},
      {dir.path() / "Missing.SCRIVX", "File not found: " + d + "/Missing.SCRIVX", {}, {}},
      {dir.path() / "empty.scriv", "No .scrivx file found in " + d + "/empty.scriv", {}, {}},
      {dir.path() / "two.scriv", "2 .scrivx files found in " + d + "/two.scriv", "multiple_scrivx", {}},
      {dir.path() / "plain.txt", "Invalid Scrivener project path: " + d + "/plain.txt", {}, {}},
      {dir.path() / "nowhere", "Invalid Scrivener project path: " + d + "/nowhere", {}, {}},
  };
  for (const auto& c : cases) {
    auto resolved = resolve_scrivener_project(c.path, machine_file_system());
    // An empty message marks a case that must succeed, so each row uses either `expected` or the
    // message and code, not both.
    if (c.message.empty()) {
      ASSERT_TRUE(resolved.ok()) << c.path << ": " << resolved.error();
      EXPECT_EQ(resolved.value(), c.expected);
    } else {
      ASSERT_FALSE(resolved.ok()) << c.path;
      EXPECT_EQ(resolved.error(), c.message);
      EXPECT_EQ(resolved.error_record().code, c.code) << c.path;
      // The kind stays empty even for the missing file, so these failures cannot be told apart by
      // a file-system kind; the text and the code are what a caller gets.
      EXPECT_TRUE(resolved.error_record().kind.empty());
    }
  }
}

// A project with every section: draft (compiled, uncompiled, a document never written, a folder),
// research and trash, each document with its text.
std::string full_binder() {
  // Nesting matters here: D4 sits two levels below the top, inside F1, so a reader that stops at
  // the direct children of the draft would miss its text.
  return scrivx(
      binder_item(
          "DRAFT", "DraftFolder", "Draft",
          children(binder_item("D1", "Text", "Chapter One") + binder_item("D2", "Text", "Cut Scene", not_in_compile()) +
                   binder_item("D3", "Text", "Never Written") +
                   binder_item("F1", "Folder", "Part Two", children(binder_item("D4", "Text", "Inside"))))) +
      binder_item("RES", "ResearchFolder", "Research", children(binder_item("R1", "Text", "Notes"))) +
      binder_item("TRASH", "TrashFolder", "Trash", children(binder_item("X1", "Text", "Old"))));
}

Docs full_docs() {
  // In RTF a backslash before a line end is a paragraph break, so this text must come back as two
  // lines joined by a plain "\n". D3 and the folders have no entry on purpose: no content file is
  // written for them.
  return Docs{{"D1", cocoa_rtf("It was a dark night.\\\nThe end.")},
              {"D2", cocoa_rtf("Cut.")},
              {"D4", cocoa_rtf("Inside text.")},
              {"R1", cocoa_rtf("Research notes.")},
              {"X1", cocoa_rtf("Trashed.")}};
}

TEST(ScrivenerProject, ReadsEveryDocumentWithItsText) {
  TempFolder dir;
  // The dot inside the name checks that only the last extension is removed; cutting at the first
  // dot would give the title "My".
  const auto bundle = make_bundle(dir.path(), "My.Novel", full_binder(), full_docs());
  auto result = read_scrivener_project(bundle);
  ASSERT_TRUE(result.ok()) << result.error();
  const auto& project = result.value();
  EXPECT_EQ(project.title, "My.Novel");
  EXPECT_FALSE(project.cloud_sync_warning.has_value());
  // D3 has no file on disk, yet it is not reported: a document without a file counts as empty, not
  // as unreadable.
  EXPECT_TRUE(project.unreadable_units.empty());
  // The three are the top-level folders. Everything else hangs below them as children, so the size
  // says nothing about the number of texts read.
  ASSERT_EQ(project.documents.size(), 3u);
  struct Expect {
    const char* uuid;
    std::string content;
    bool compile;
  };
  // Of the eight rows only D2 is out of the compile, which shows that an item without that setting
  // defaults to true, folders and trash included.
  const Expect expects[] = {{"DRAFT", "", true},
                            {"D1", "It was a dark night.\nThe end.", true},
                            {"D2", "Cut.", false},
                            {"D3", "", true},
                            {"F1", "", true},
                            {"D4", "Inside text.", true},
                            {"R1", "Research notes.", true},
                            {"X1", "Trashed.", true}};
  for (const auto& e : expects) {
    const auto* doc = find_doc(project.documents, e.uuid);
    ASSERT_NE(doc, nullptr) << e.uuid;
    // Content is optional, and an empty optional does not equal "". The rows for DRAFT, D3 and F1
    // therefore demand content that is set and empty, not content left out.
    EXPECT_EQ(doc->content, e.content) << e.uuid;
    EXPECT_EQ(doc->include_in_compile, e.compile) << e.uuid;
    EXPECT_FALSE(doc->conversion_error.has_value()) << e.uuid;
  }
  // X1 keeps its own type inside the trash; that it was thrown away can be told only from the
  // folder above it.
  EXPECT_EQ(find_doc(project.documents, "X1")->item_type, "Text");
  EXPECT_EQ(project.documents[2].item_type, "TrashFolder");
}

TEST(ScrivenerProject, JsonFormLeavesAbsentKeysOut) {
  ScrivenerParseResult result;
  result.title = "Novel";
  BinderDocument folder;
  folder.title = "Draft";
  // Set but empty, so the key must be written as "". The next document leaves content unset, and
  // there the key must be missing.
  folder.content = "";
  folder.uuid = "U1";
  folder.item_type = "DraftFolder";
  folder.include_in_compile = true;
  BinderDocument unreadable;
  unreadable.title = "Locked";
  unreadable.uuid = "U2";
  unreadable.item_type = "Text";
  unreadable.include_in_compile = false;
  // This stores a copy, so `unreadable` has to be filled in completely before this line.
  folder.children.push_back(unreadable);
  BinderDocument bare;
  bare.title = "Bare";
  result.documents = {folder, bare};
  // Comparing the whole dump pins the order of the keys as well as their values. "children" is
  // written even when empty, and it stands between "content" and "uuid"; "Bare" shows the smallest
  // form, a title with an empty array.
  EXPECT_EQ(scrivener_parse_result_json(result).dump(),
            R"({"title":"Novel","documents":[{"title":"Draft","content":"","children":[{"title":"Locked",)"
            R"("children":[],"uuid":"U2","item_type":"Text","include_in_compile":false}],"uuid":"U1",)"
            R"("item_type":"DraftFolder","include_in_compile":true},{"title":"Bare","children":[]}]})");
  result.cloud_sync_warning = "w";
  const Json with_warning = scrivener_parse_result_json(result);
  // The warning has to be the last key, after the documents. The first half of the test also shows
  // that without a warning the key does not appear at all.
  EXPECT_EQ(std::prev(with_warning.end()).key(), "cloud_sync_warning");
  EXPECT_EQ(with_warning["cloud_sync_warning"], "w");
}

// The tree writer's form of one document, the bytes the answer must have.
Json tree_form(const BinderDocument& d) {
  Json j = Json::object();
  j["title"] = d.title;
  if (d.content) j["content"] = *d.content;
  // Assigned before the loop so that a document without children still gets an empty array, and
  // before the uuid because keys come out in the order they were added.
  j["children"] = Json::array();
  for (const auto& c : d.children) j["children"].push_back(tree_form(c));
  if (d.uuid) j["uuid"] = *d.uuid;
  if (d.item_type) j["item_type"] = *d.item_type;
  if (d.include_in_compile) j["include_in_compile"] = *d.include_in_compile;
  return j;
}

// Enough documents that their texts are written on several threads, each into its own place:
// the answer is still the tree writer's, byte for byte, and a text that is not UTF-8 still fails
// it with the tree writer's message for that text.
TEST(ScrivenerProject, AnswerOfManyDocumentsIsTheTreeWritersForm) {
  ScrivenerParseResult result;
  result.title = "Novel \"draft\"";
  // One sample for each way a string can be written: nothing, plain text, characters that need an
  // escape, multi-byte characters, control characters, and a long run whose last byte needs an
  // escape.
  const std::string texts[] = {"",
                               "plain words",
                               "line\nnext \"quoted\" back\\slash\ttab",
                               "caf\xC3\xA9 \xE2\x80\x94",
                               "\x01\x1F\x7F",
                               std::string(5000, 'a').append("\n")};
  // Twelve parts of 40 scenes make 480 scenes, and the scenes 0, 10, 20 and 30 of each part add 48
  // notes one level deeper.
  for (int part = 0; part < 12; ++part) {
    BinderDocument folder;
    folder.title = "Part " + std::to_string(part);
    folder.uuid = "P" + std::to_string(part);
    folder.item_type = "Folder";
    for (int k = 0; k < 40; ++k) {
      BinderDocument doc;
      doc.title = "Scene " + std::to_string(k);
      // Leaves scenes 3, 10, 17, 24, 31 and 38 of each part without content, so documents with no
      // text lie between those that have one. Scene 10 has no text itself but does have a child
      // with text.
      if (k % 7 != 3) {
        // Adding the part shifts the samples from folder to folder: scene 0 takes sample 0 in part
        // 0 and sample 1 in part 1. The scene number is appended to the text, so two scenes of one
        // part never hold the same text and a swapped pair would show.
        std::string text = texts[(part + k) % std::size(texts)];
        text += std::to_string(k);
        doc.content = std::move(text);
      }
      // Appended: GCC 12 at -O3 takes a chain of concatenations for an overlapping copy.
      doc.uuid = "U";
      doc.uuid->append(std::to_string(part)).append("-").append(std::to_string(k));
      doc.include_in_compile = k % 2 == 0;
      if (k % 10 == 0) doc.children.push_back(BinderDocument{.title = "Note", .content = "inner"});
      folder.children.push_back(std::move(doc));
    }
    result.documents.push_back(std::move(folder));
  }
  result.cloud_sync_warning = "synced";
  // The reference answer is built one document at a time through tree_form and dumped in one go,
  // which makes it independent of how the writer under test divides its work.
  Json expected = {{"title", result.title}, {"documents", Json::array()}};
  for (const auto& d : result.documents) expected["documents"].push_back(tree_form(d));
  expected["cloud_sync_warning"] = *result.cloud_sync_warning;
  auto written = write_scrivener_parse_result_json(result);
  ASSERT_TRUE(written.ok()) << written.error().text;
  EXPECT_EQ(written.value(), expected.dump());

  // Two texts are broken, in parts 5 and 9. The error must be that of the earlier one in document
  // order, whichever thread meets its bad bytes first. Scene 17 had no content until now, so this
  // also gives it one.
  result.documents[5].children[17].content = "bad \xFF byte";
  result.documents[9].children[2].content = "later \xC3";
  std::string tree_message;
  // Dumping the text alone yields the message wanted, since positions are counted within the
  // string: the bad byte is at index 4, after "bad ", and not at its place in the whole answer.
  try {
    (void)Json(std::string("bad \xFF byte")).dump();
  } catch (const Json::exception& e) {
    tree_message = e.what();
  }
  auto failed = write_scrivener_parse_result_json(result);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text, tree_message);
}

// Reports one chosen document as a cloud-only placeholder.
qc::testing::PlaceholderFileSystem placeholder_at(std::string uuid) {
  // A document's file is <uuid>/content.rtf, so the name of its parent folder is the uuid. The
  // string is moved into the lambda, which then owns it for as long as the file system object
  // lives.
  return qc::testing::PlaceholderFileSystem(
      [uuid = std::move(uuid)](const fs::path& path) { return path.parent_path().filename() == uuid; });
}

TEST(ScrivenerProject, UnreadableDocumentsAreNamedAndTheRestIsRead) {
  TempFolder dir;
  // Eight items, of which two can be decoded: OK, and BROKEN, whose bytes are valid text but not
  // RTF. Each of the other six fails for a reason of its own, and one failure must not stop the
  // rest.
  const std::string items = binder_item("OK", "Text", "Fine") + binder_item("BADUTF8", "Text", "Raw bytes") +
                            binder_item("BIG", "Text", "Huge") + binder_item("CLOUD", "Text", "Online only") +
                            binder_item("..", "Text", "Dot dot") + binder_item("a/b", "Text", "Slash") +
                            binder_item("ESCAPE", "Text", "Link out") + binder_item("BROKEN", "Text", "Not RTF");
  // "\xE9" followed by "}" is not valid UTF-8, so BADUTF8 fails while its bytes are being read,
  // before any RTF conversion. CLOUD gets a sound file, so only the placeholder report can be the
  // cause of its refusal.
  const auto bundle = make_bundle(dir.path(), "Novel", scrivx(items),
                                  Docs{{"OK", cocoa_rtf("Fine.")},
                                       {"BADUTF8", "{\\rtf1 caf\xE9}"},
                                       {"CLOUD", cocoa_rtf("x")},
                                       {"BROKEN", "this is not rtf"}});
  const auto data = bundle / "Files" / "Data";
  fs::create_directories(data / "BIG");
  { std::ofstream(data / "BIG" / "content.rtf"); }
  // Growing an empty file gives one byte more than the cap without writing 50 MiB of data.
  fs::resize_file(data / "BIG" / "content.rtf", MAX_SOURCE_BYTES + 1);
  write_file(dir.path() / "outside.rtf", cocoa_rtf("secret"));
  fs::create_directories(data / "ESCAPE");
  // The uuid is harmless and the path looks as if it lay in the data folder; only following the
  // link shows that the file is outside the bundle.
  fs::create_symlink(dir.path() / "outside.rtf", data / "ESCAPE" / "content.rtf");
  write_file(dir.path() / "a" / "b" / "content.rtf", cocoa_rtf("not in Data"));

  auto result = read_scrivener_project(bundle, placeholder_at("CLOUD"));
  ASSERT_TRUE(result.ok()) << result.error();
  const auto& project = result.value();
  EXPECT_EQ(find_doc(project.documents, "OK")->content, "Fine.");
  const auto* broken = find_doc(project.documents, "BROKEN");
  EXPECT_EQ(broken->content, "");  // shown empty, but the failure is kept
  EXPECT_EQ(broken->conversion_error, "RTF parse error: the document does not begin with {\\rtf");

  struct Expect {
    const char* uuid;
    const char* code;
  };
  // The rows stand in the order of the items above, because the loop compares by index and the
  // report must follow the binder.
  const Expect expects[] = {{"BADUTF8", "source_unreadable"},  {"BIG", "source_too_large"},
                            {"CLOUD", "cloud_placeholder"},    {"..", "invalid_source_segment"},
                            {"a/b", "invalid_source_segment"}, {"ESCAPE", "source_path_not_confined"}};
  // The exact size proves that BROKEN is not listed: a failed conversion stays on its document and
  // does not make the source unreadable.
  ASSERT_EQ(project.unreadable_units.size(), std::size(expects));
  for (std::size_t i = 0; i < std::size(expects); ++i) {
    EXPECT_EQ(project.unreadable_units[i].external_id, expects[i].uuid);
    EXPECT_EQ(project.unreadable_units[i].code, expects[i].code) << expects[i].uuid;
    EXPECT_FALSE(project.unreadable_units[i].message.empty());
    const auto* doc = find_doc(project.documents, expects[i].uuid);
    ASSERT_NE(doc, nullptr);
    // Unset content sets an unreadable document apart from an empty one. A caller that took it for
    // "" would believe the text had been deleted.
    EXPECT_FALSE(doc->content.has_value()) << expects[i].uuid;
  }
  // Index 1 is BIG and index 3 is the ".." item. The size in the message is the cap plus one,
  // 52428800 + 1.
  EXPECT_EQ(project.unreadable_units[1].message, "source file " + (data / "BIG" / "content.rtf").string() +
                                                     " is 52428801 bytes, exceeds the 52428800-byte cap");
  EXPECT_EQ(project.unreadable_units[3].message, "source path segment .. is not a single normal component");
}

// Reports every document whose uuid starts with "CLOUD" as a cloud-only placeholder.
qc::testing::PlaceholderFileSystem placeholders_named_cloud() {
  // A prefix test and not an equality, since the ids of the next test run from CLOUD0 to CLOUD39.
  return qc::testing::PlaceholderFileSystem(
      [](const fs::path& path) { return path.parent_path().filename().native().starts_with("CLOUD"); });
}

// Many documents are read a few at a time: every text still lands on its own document, and the
// unreadable ones are named in binder order, as a read one by one names them.
TEST(ScrivenerProject, ManyDocumentsKeepTheirTextsAndTheBinderOrder) {
  TempFolder dir;
  constexpr int kGroups = 40;
  std::string items;
  Docs docs;
  std::vector<std::pair<std::string, std::string>> expected_unreadable;  // uuid, code
  // The length falls with k: 40 * 97 = 3880 filler characters for document 0, but only 97 for
  // document 39. A tail left over from a longer text would make the comparison fail.
  const auto body = [](int k) {
    return "Text " + std::to_string(k) + std::string(static_cast<std::size_t>((kGroups - k) * 97), 'x');
  };
  for (int k = 0; k < kGroups; ++k) {
    const std::string n = std::to_string(k);
    // Each group adds five top-level items, with CHILD nested below OK, so 40 groups give 200
    // top-level documents and 240 in all. MISSING is the only one of the six without a file.
    items += binder_item("OK" + n, "Text", "Fine " + n, children(binder_item("CHILD" + n, "Text", "Child " + n))) +
             binder_item("BAD" + n, "Text", "Raw") + binder_item("CLOUD" + n, "Text", "Online") +
             binder_item("MISSING" + n, "Text", "Never written") + binder_item("BROKEN" + n, "Text", "Not RTF");
    docs["OK" + n] = cocoa_rtf(body(k));  // the largest first, so that a reused buffer must shrink
    docs["CHILD" + n] = cocoa_rtf("Child text " + n);
    docs["BAD" + n] = "{\\rtf1 caf\xE9}";
    docs["CLOUD" + n] = cocoa_rtf("x");
    docs["BROKEN" + n] = "plain " + n;
    // BAD is added before CLOUD, as in the binder, so this list of 80 entries can be compared by
    // index with the report.
    expected_unreadable.emplace_back("BAD" + n, "source_unreadable");
    expected_unreadable.emplace_back("CLOUD" + n, "cloud_placeholder");
  }
  const auto bundle = make_bundle(dir.path(), "Novel", scrivx(items), docs);

  auto result = read_scrivener_project(bundle, placeholders_named_cloud());
  ASSERT_TRUE(result.ok()) << result.error();
  const auto& project = result.value();
  ASSERT_EQ(project.documents.size(), static_cast<std::size_t>(kGroups * 5));
  for (int k = 0; k < kGroups; ++k) {
    const std::string n = std::to_string(k);
    // OK is the first of its group, hence the stride of five: group 3 begins at index 15. Reaching
    // it by index and then checking the uuid tests the order too, which a lookup by uuid would
    // not.
    const BinderDocument& ok = project.documents[static_cast<std::size_t>(k * 5)];
    EXPECT_EQ(ok.uuid, "OK" + n);
    EXPECT_EQ(ok.content, body(k));
    ASSERT_EQ(ok.children.size(), 1u);
    EXPECT_EQ(ok.children[0].content, "Child text " + n);
    EXPECT_EQ(find_doc(project.documents, "MISSING" + n)->content, "");
    EXPECT_EQ(find_doc(project.documents, "BROKEN" + n)->conversion_error,
              "RTF parse error: the document does not begin with {\\rtf");
  }
  ASSERT_EQ(project.unreadable_units.size(), expected_unreadable.size());
  for (std::size_t i = 0; i < expected_unreadable.size(); ++i) {
    EXPECT_EQ(project.unreadable_units[i].external_id, expected_unreadable[i].first);
    EXPECT_EQ(project.unreadable_units[i].code, expected_unreadable[i].second);
  }
}

TEST(ScrivenerProject, MissingDataFolderAndSymlinkedBundle) {
  TempFolder dir;
  const auto bundle = make_bundle(dir.path(), "Novel", full_binder(), full_docs());
  const auto link = dir.path() / "linked.scriv";
  fs::create_directory_symlink(bundle, link);
  auto through_link = read_scrivener_project(link);
  ASSERT_TRUE(through_link.ok()) << through_link.error();
  // Were the real data folder compared with the path as given, each document would seem to lie
  // outside its root and be listed here.
  EXPECT_TRUE(through_link.value().unreadable_units.empty());
  EXPECT_EQ(find_doc(through_link.value().documents, "D1")->content, "It was a dark night.\nThe end.");

  // The folder must exist, because the system walks through "elsewhere" before it goes up again by
  // "..".
  fs::create_directories(dir.path() / "elsewhere");
  auto dotted = read_scrivener_project(dir.path() / "elsewhere" / ".." / "Novel.scriv");
  ASSERT_TRUE(dotted.ok()) << dotted.error();
  EXPECT_TRUE(dotted.value().unreadable_units.empty());
  EXPECT_EQ(find_doc(dotted.value().documents, "D4")->content, "Inside text.");

  const auto bare = make_bundle(dir.path(), "Bare", full_binder(), Docs{});
  // With no data folder at all, every document is treated like one that has not been written yet:
  // the read succeeds, nothing is reported and the content is empty.
  fs::remove_all(bare / "Files");
  auto result = read_scrivener_project(bare);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_TRUE(result.value().unreadable_units.empty());
  EXPECT_EQ(find_doc(result.value().documents, "D1")->content, "");
}

TEST(ScrivenerProject, BinderFailuresAndCloudWarning) {
  TempFolder dir;
  // Without a binder that can be parsed to its end there is nothing to salvage, so the whole read
  // fails.
  const auto broken = make_bundle(dir.path(), "Broken", "<ScrivenerProject><Binder>", Docs{});
  auto unterminated = read_scrivener_project(broken);
  ASSERT_FALSE(unterminated.ok());
  EXPECT_EQ(unterminated.error(), "corrupt_scrivx: unterminated document");
  // "corrupt_scrivx" is part of the message only; the separate code field stays empty.
  EXPECT_TRUE(unterminated.error_record().code.empty());

  const auto latin1 = make_bundle(dir.path(), "Latin", "<ScrivenerProject>caf\xE9</ScrivenerProject>", Docs{});
  auto not_utf8 = read_scrivener_project(latin1);
  ASSERT_FALSE(not_utf8.ok());
  // A call of rfind with position 0 tests for a prefix. What follows the path is the decoder's own
  // wording and is left open. Bad bytes in the manifest fail the whole read, whereas bad bytes in
  // a document cost only that document.
  EXPECT_EQ(not_utf8.error().rfind("Cannot read " + (latin1 / "Latin.scrivx").string() + ": ", 0), 0u);
  EXPECT_EQ(not_utf8.error_record().kind, "InvalidData");

  const auto cloud_dir = dir.path() / "OneDrive" / "Books";
  const auto in_cloud = make_bundle(cloud_dir, "Novel", scrivx(""), Docs{});
  auto warned = read_scrivener_project(in_cloud);
  ASSERT_TRUE(warned.ok());
  EXPECT_EQ(warned.value().cloud_sync_warning, cloud_folder_warning(in_cloud));
  // Needed beside the comparison above, which would also hold if both sides were empty.
  EXPECT_TRUE(warned.value().cloud_sync_warning.has_value());
}

TEST(ScrivenerProject, DroppedBinderItemsAreKeptInTheResult) {
  TempFolder dir;
  const auto bundle = make_bundle(
      dir.path(), "Novel",
      scrivx(binder_item("A", "Text", "A") + "<BinderItem UUID=\"B\" Type=\"Text\"><Title>B</Tilte></BinderItem>"),
      Docs{{"A", cocoa_rtf("a")}});
  auto result = read_scrivener_project(bundle);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result.value().documents.size(), 1u);
  ASSERT_EQ(result.value().dropped_items.size(), 1u);
  EXPECT_EQ(result.value().dropped_items[0].uuid, "B");
  // The watcher does not take such a binder for one whose items were removed.
  auto watch = load_binder_for_watch(bundle);
  // The same bundle that the reader accepts with a loss is refused here: a list without B would
  // look the same as one from which the user had deleted B.
  ASSERT_FALSE(watch.ok());
  EXPECT_EQ(watch.error().rfind("XML parse error in BinderItem: ", 0), 0u);
  EXPECT_TRUE(watch.error_record().code.empty());
}

TEST(BinderWatch, WalkFlattensWithPositionsAndSections) {
  TempFolder dir;
  // The binder covers the special cases of the walk: an item without a uuid that has a child, a
  // folder type in lower case, and a research folder inside the trash.
  const auto bundle = make_bundle(
      dir.path(), "Novel",
      scrivx(
          binder_item(
              "DRAFT", "DraftFolder", "Draft",
              children("<BinderItem Type=\"Text\"><Title>NoId</Title>" + children(binder_item("C1", "Text", "Child")) +
                       "</BinderItem>" + binder_item("T2", "Text", "Second", not_in_compile()))) +
          binder_item("RES", "researchfolder", "Research", children(binder_item("R1", "Text", "Note"))) +
          binder_item("TR", "TrashFolder", "Trash",
                      children(binder_item("RR", "ResearchFolder", "Inner", children(binder_item("Z", "Text", "Z")))))),
      Docs{});
  auto entries = load_binder_for_watch(bundle);
  ASSERT_TRUE(entries.ok()) << entries.error();
  std::string got;
  for (const auto& e : entries.value()) {
    std::string path;
    for (const auto& p : e.path) path += "/" + p;
    // One entry prints as uuid@position, the titles of its ancestors, ":" and the section number,
    // with "-" if it is left out of the compile. T2 thus becomes "T2@1/Draft:0-".
    got += e.uuid + "@" + std::to_string(e.position) + path + ":" + std::to_string(int(e.section)) +
           (e.include_in_compile ? "" : "-") + " ";
  }
  // NoId has no entry, yet it holds position 0, which puts T2 at 1, and its title stays in the
  // path of C1. Numbers 0, 1 and 2 are draft, research and trash. RR lies in the trash but its own
  // type makes it 1, and Z inherits that from RR.
  EXPECT_EQ(got,
            "DRAFT@0:0 C1@0/Draft/NoId:0 T2@1/Draft:0- RES@1:1 R1@0/Research:1 TR@2:2 RR@0/Trash:1 Z@0/Trash/Inner:1 ");
}

// The real project written on a Mac: three chapters with French titles in Cocoa RTF.
TEST(ScrivenerProject, RealMacProject) {
  const fs::path bundle = qc::testing::corpus_path("scriv") / "marion.scriv";
  QC_SKIP_WITHOUT_CORPUS(bundle);
  auto result = read_scrivener_project(bundle);
  ASSERT_TRUE(result.ok()) << result.error();
  const auto& project = result.value();
  EXPECT_EQ(project.title, "marion");
  EXPECT_TRUE(project.unreadable_units.empty());
  ASSERT_EQ(project.documents.size(), 3u);
  EXPECT_EQ(project.documents[0].title, "\u00C9bauche");
  EXPECT_EQ(project.documents[1].item_type, "ResearchFolder");
  EXPECT_EQ(project.documents[2].item_type, "TrashFolder");
  // Comparing the full text checks the paragraph breaks, the empty paragraph in the middle and the
  // accented letters together.
  EXPECT_EQ(find_doc(project.documents, "0F81282D-A49B-43E4-8EDB-31E192CBF90A")->content,
            "Un premier chapitre de Marion.\nPour voir.\n\nLe mot Marion Marion est r\u00E9p\u00E9t\u00E9.");
  // The no-break space before the question mark has to survive; turning it into an ordinary space
  // would alter the author's text.
  EXPECT_EQ(find_doc(project.documents, "76E56CA6-F25A-41E6-A513-44309432382F")->content,
            "Je voudrais un mot savoir mot j'utilise le terme Marion, ici ou \u00E7\u00E0 et l\u00E0\u00A0?\n"
            "J'\u00E9cris un autre truc. Mais si je fais un truc.");
  EXPECT_EQ(find_doc(project.documents, "8A0B3C46-465A-452B-992E-FF90FC4267F9")->content, "Marion est ici aussi.");
  EXPECT_EQ(project.documents[0].children[1].title, "Dossier \u00E0 passer");
  // This chapter lies in a folder within the draft, one level deeper than that folder's siblings.
  EXPECT_EQ(project.documents[0].children[1].children[1].title, "Un troisi\u00E8me chapitre pour voir");

  std::vector<BinderTextItem> taken;
  auto binder = read_scrivx_binder(bundle / "marion.scrivx");
  ASSERT_TRUE(binder.ok());
  // Works on the parsed manifest alone and appends to `taken`, which starts out empty.
  flatten_binder_text_items(binder.value().items, {}, false, false, false, taken);
  EXPECT_EQ(taken.size(), 3u);
}

// A chapter title with a lone "&", written into a copy of the real project: only that chapter is
// dropped; the Draft folder and its other chapters are read as before.
TEST(ScrivenerProject, RealMacProjectWithABadChapterTitleKeepsTheRestOfTheDraft) {
  const fs::path corpus = qc::testing::corpus_path("scriv") / "marion.scriv";
  QC_SKIP_WITHOUT_CORPUS(corpus);
  TempFolder dir;
  const fs::path bundle = dir.path() / "marion.scriv";
  // The test goes on to edit the manifest, so it needs a copy; the corpus itself must stay as it
  // is for other tests.
  fs::copy(corpus, bundle, fs::copy_options::recursive);
  std::stringstream text;
  text << std::ifstream(bundle / "marion.scrivx").rdbuf();
  std::string scrivx = text.str();
  const std::string title = "<Title>Premier chapitre</Title>";
  // Stops the test if the corpus no longer has this title. Otherwise replace would get npos as its
  // position and throw.
  ASSERT_NE(scrivx.find(title), std::string::npos);
  scrivx.replace(scrivx.find(title), title.size(), "<Title>Premier & dernier chapitre</Title>");
  // The stream is a temporary that is flushed and closed at the end of this statement, so the
  // reader below sees the complete file.
  std::ofstream(bundle / "marion.scrivx", std::ios::binary | std::ios::trunc) << scrivx;

  auto result = read_scrivener_project(bundle);
  ASSERT_TRUE(result.ok()) << result.error();
  const auto& project = result.value();
  ASSERT_EQ(project.documents.size(), 3u);
  EXPECT_EQ(project.documents[0].title, "\u00C9bauche");
  ASSERT_EQ(project.dropped_items.size(), 1u);
  // The title cannot be parsed, but the uuid is still known, so the report can say which chapter
  // was lost.
  EXPECT_EQ(project.dropped_items[0].uuid, "0F81282D-A49B-43E4-8EDB-31E192CBF90A");
  EXPECT_EQ(find_doc(project.documents, "0F81282D-A49B-43E4-8EDB-31E192CBF90A"), nullptr);
  // An unset content becomes "" here and fails the comparison instead of throwing; find_doc must
  // still have found the document.
  EXPECT_EQ(
      find_doc(project.documents, "76E56CA6-F25A-41E6-A513-44309432382F")->content.value_or("").rfind("Je voudrais", 0),
      0u);
  EXPECT_EQ(find_doc(project.documents, "8A0B3C46-465A-452B-992E-FF90FC4267F9")->content, "Marion est ici aussi.");
  // With the bad chapter gone, its siblings move up: this folder is at index 1 in the untouched
  // project and at index 0 here.
  EXPECT_EQ(project.documents[0].children[0].title, "Dossier \u00E0 passer");
}

}  // namespace
}  // namespace qc::readers
