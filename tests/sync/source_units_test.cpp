/*
 * Checks how a manuscript on disk becomes units, for Final Draft files and Scrivener bundles
 * alike. Most tests write a small project into a temporary folder, call read_source_units with a
 * scope, and compare the units, the unreadable units, the set-aside units and the partial flag.
 * Small helpers flatten those lists into one string, so a single comparison covers membership,
 * order and numbering. The hash, paragraph map and scope limit functions are first tested alone,
 * and later tests use content_hash to work out expected values.
 */
#include "sync/source_units.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "kit/corpus.h"
#include "sync/sync_fixture.h"

namespace qc::sync {
namespace {

using qc::testing::PlaceholderFileSystem;

using namespace qc::sync::testing;
namespace fs = std::filesystem;

// "order:id ...", with a scene named by its heading (its id is a digest of heading and number).
std::string ids_of(const ParsedSource& read) {
  std::string out;
  for (const auto& u : read.units) {
    // The prefix also matches ids that begin with "fdx-scene-n-". Replacing the digest with the
    // title keeps expected strings readable, as in "0:fdx-preamble 1:INT. HOUSE - DAY".
    const bool scene = u.external_id.rfind("fdx-scene-", 0) == 0;
    out += (out.empty() ? "" : " ") + std::to_string(u.order_index) + ":" + (scene ? u.title : u.external_id);
  }
  return out;
}

// Entries keep the order of the list, so comparing this string also checks the order in which
// failures are reported.
std::string unreadable_of(const ParsedSource& read) {
  std::string out;
  for (const auto& u : read.unreadable_units) out += (out.empty() ? "" : " ") + u.external_id + "=" + u.code;
  return out;
}

// The pointer leads into read.units, so the ParsedSource must outlive it and its units must not
// change while it is used. An id without a unit gives nullptr, which callers check before use.
const ParsedUnit* find_unit(const ParsedSource& read, const std::string& id) {
  for (const auto& u : read.units) {
    if (u.external_id == id) return &u;
  }
  return nullptr;
}

TEST(ContentHash, IsSixteenHexDigitsOfFnv1a) {
  // With no input, 64-bit FNV-1a returns its starting value. The same digits appear below as the
  // hash of units that have no text.
  EXPECT_EQ(content_hash(""), "cbf29ce484222325");
  EXPECT_EQ(content_hash("a"), "af63dc4c8601ec8c");
  EXPECT_EQ(content_hash("foobar"), "85944171f73967e8");
}

// A span is the paragraph index, the start and the end, with the end exclusive. In "a\n\n  \nb"
// the letter b is at offset 6, giving {1, 6, 7}: skipped lines use up offsets but no index.
TEST(ScrivenerParagraphMap, SpansCoverNonBlankLinesCountingCharacters) {
  using Spans = std::vector<ParagraphSpan>;
  struct Case {
    const char* name;
    std::string text;
    Spans spans;
  } cases[] = {
      {"the worked example", "a\n\n  \nb", {{0, 0, 1}, {1, 6, 7}}},
      {"empty text", "", {}},
      {"only white space lines", " \n\t\n\u3000", {}},
      {"trailing line feed leaves an empty last piece", "ab\n", {{0, 0, 2}}},
      {"white space inside a line is kept", "  x  \ny", {{0, 0, 5}, {1, 6, 7}}},
      {"offsets count scalar values, not bytes", "\xc3\xa9t\xc3\xa9\n\xe2\x80\x94z", {{0, 0, 3}, {1, 4, 6}}},
  };
  // In the last case the first line is 3 characters but 5 bytes long. The second line starts at 4
  // after the line feed, so a byte count would shift both spans.
  for (const auto& c : cases) EXPECT_EQ(scrivener_paragraph_map(c.text), c.spans) << c.name;
}

TEST(SourceScopeLimits, RefusedBeforeAnyFileIsOpened) {
  const std::string id256(256, 'x');
  // 256 characters here take 512 bytes. The case is accepted, which shows that the limit on an id
  // counts characters and not bytes.
  const std::string multibyte256 = [] {
    std::string s;
    for (int i = 0; i < 256; ++i) s += "\xc3\xa9";
    return s;
  }();
  struct Case {
    const char* name;
    std::vector<std::string> excluded;
    bool accepted;
  } cases[] = {
      {"500 ids of 256 characters", std::vector<std::string>(500, id256), true},
      {"256 two-byte characters", {multibyte256}, true},
      {"501 ids", std::vector<std::string>(501, "a"), false},
      {"an empty id", {"a", ""}, false},
      {"257 characters", {std::string(257, 'x')}, false},
  };
  for (const auto& c : cases) {
    SourceScope scope;
    scope.excluded_unit_ids = c.excluded;
    EXPECT_EQ(source_scope_within_limits(scope), c.accepted) << c.name;
    // The path does not exist: an accepted scope fails on the read, a refused one never gets there.
    auto read = read_source_units("/nonexistent/qc-sync/Script.fdx", scope);
    ASSERT_FALSE(read.ok()) << c.name;
    // The comparison works both ways: a refused scope must give exactly the limit error, and an
    // accepted one must give some other error, from the missing file.
    EXPECT_EQ(read.error() == kScopeExceedsLimits, !c.accepted) << c.name << ": " << read.error();
  }
}

TEST(ReadSourceUnits, FormatIsChosenByTheLowerCasedPathEnding) {
  TempFolder tmp;
  // The same content is written under each name, so only the ending of the path can explain a
  // different result.
  const std::string xml = fdx_document(action("Hello"));
  for (const char* name : {"a.FDX", "b.Fdx", "c.fdx"}) {
    write_file(tmp.path() / name, xml);
    auto read = read_source_units((tmp.path() / name).string(), {});
    ASSERT_TRUE(read.ok()) << name << ": " << read.error();
    EXPECT_EQ(ids_of(*read), "0:fdx-document") << name;
  }
  // Anything else goes to the Scrivener reader, which refuses a file that is not a .scrivx.
  write_file(tmp.path() / "d.fdx.bak", xml);
  auto bak = read_source_units((tmp.path() / "d.fdx.bak").string(), {});
  ASSERT_FALSE(bak.ok());
  EXPECT_EQ(bak.error().rfind("Invalid Scrivener project path: ", 0), 0u) << bak.error();
}

// One screenplay, the ids to exclude and the expected result, written in the flattened form that
// ids_of and unreadable_of produce.
struct FdxCase {
  const char* name;
  std::string xml;
  std::vector<std::string> excluded;
  std::string units;       // "order:id ..."
  std::string unreadable;  // "id=code ..."
};

// Without a scene heading the whole file is one fdx-document unit. With headings, text before the
// first one becomes fdx-preamble. Positions are given after exclusion, so dropping the preamble
// moves the first scene from 1 to 0.
TEST(ReadSourceUnits, FinalDraftUnitsAndTheirOrder) {
  const std::string s1 = scene("INT. HOUSE - DAY", " Number=\"1\"");
  const std::string s2 = scene("EXT. ROAD - NIGHT", " Number=\"2\"");
  const std::string s3 = scene("INT. CAR - NIGHT", " Number=\"3\"");
  const FdxCase cases[] = {
      {"no scene heading: one document unit", fdx_document(action("a") + action("b")), {}, "0:fdx-document", ""},
      {"begins with a heading: no preamble",
       fdx_document(s1 + action("x") + s2),
       {},
       "0:INT. HOUSE - DAY 1:EXT. ROAD - NIGHT",
       ""},
      {"preamble first, scenes after",
       fdx_document(action("cold open") + s1 + s2),
       {},
       "0:fdx-preamble 1:INT. HOUSE - DAY 2:EXT. ROAD - NIGHT",
       ""},
      {"excluding the preamble renumbers the scenes",
       fdx_document(action("cold open") + s1 + s2),
       {"fdx-preamble"},
       "0:INT. HOUSE - DAY 1:EXT. ROAD - NIGHT",
       ""},
      {"excluding the document unit leaves nothing", fdx_document(action("a")), {"fdx-document"}, "", ""},
  };
  TempFolder tmp;
  for (const auto& c : cases) {
    const fs::path file = tmp.path() / "Script.fdx";
    // The one file is rewritten for each case, so a read must see the current content and nothing
    // kept from the case before.
    write_file(file, c.xml);
    SourceScope scope;
    scope.excluded_unit_ids = c.excluded;
    auto read = read_source_units(file.string(), scope);
    ASSERT_TRUE(read.ok()) << c.name << ": " << read.error();
    EXPECT_EQ(ids_of(*read), c.units) << c.name;
    EXPECT_EQ(unreadable_of(*read), c.unreadable) << c.name;
    EXPECT_TRUE(read->set_aside_units.empty()) << c.name;
    // Leaving units out through the scope does not make a read partial, even when no unit remains.
    EXPECT_FALSE(read->partial) << c.name;
  }
}

TEST(ReadSourceUnits, FinalDraftUnitValues) {
  TempFolder tmp;
  const fs::path file = tmp.path() / "Script.fdx";
  write_file(file,
             fdx_document(action("Cold open") + scene("INT. HOUSE - DAY", " Number=\"1\"") + action("She waits.")));
  auto read = read_source_units(file.string(), {});
  ASSERT_TRUE(read.ok()) << read.error();
  const ParsedUnit* preamble = find_unit(*read, "fdx-preamble");
  ASSERT_NE(preamble, nullptr);
  EXPECT_EQ(preamble->content_hash, content_hash("Cold open"));
  EXPECT_EQ(preamble->paragraph_map, (std::vector<ParagraphSpan>{{0, 0, 9}}));
  ASSERT_EQ(read->units.size(), 2u);
  // The scene is taken by position because its id holds a digest. The size check above must stop
  // the test first if the second unit is not there.
  const ParsedUnit* first = &read->units[1];
  EXPECT_EQ(first->external_id.rfind("fdx-scene-n-", 0), 0u) << first->external_id;
  EXPECT_EQ(first->title, "INT. HOUSE - DAY");
  // The heading is part of the scene's text, joined to the body by a line feed. The heading fills
  // 0 to 16, the line feed is at 16, and "She waits." runs from 17 to 27.
  EXPECT_EQ(first->content_hash, content_hash("INT. HOUSE - DAY\nShe waits."));
  EXPECT_EQ(first->paragraph_map, (std::vector<ParagraphSpan>{{0, 0, 16}, {1, 17, 27}}));
  EXPECT_FALSE(first->code_page_warning);

  // A file without paragraphs still has its one unit, with the hash of the empty text.
  write_file(file, fdx_document(""));
  auto empty = read_source_units(file.string(), {});
  ASSERT_TRUE(empty.ok()) << empty.error();
  ASSERT_EQ(empty->units.size(), 1u);
  EXPECT_EQ(empty->units[0].external_id, "fdx-document");
  EXPECT_EQ(empty->units[0].content_hash, "cbf29ce484222325");
  EXPECT_TRUE(empty->units[0].paragraph_map.empty());
}

TEST(ReadSourceUnits, ScenesWithTheSameNumberAreUnreadableOnce) {
  TempFolder tmp;
  const fs::path file = tmp.path() / "Script.fdx";
  write_file(file, fdx_document(scene("INT. A", " Number=\"1\"") + scene("INT. B", " Number=\"2\"") +
                                scene("INT. C", " Number=\"2\"") + scene("INT. D", " Number=\"2\"") +
                                scene("INT. E", " Number=\"3\"")));
  auto read = read_source_units(file.string(), {});
  ASSERT_TRUE(read.ok()) << read.error();
  // All three scenes numbered 2 are left out, the first one included, since none of them can claim
  // the number. INT. E then takes position 1, so the numbering has no gap.
  EXPECT_EQ(ids_of(*read), "0:INT. A 1:INT. E");
  // The ids the colliding scenes had before cannot be known, so nothing stored may look deleted.
  EXPECT_TRUE(read->partial);
  ASSERT_FALSE(read->unreadable_units.empty());
  std::map<std::string, int> seen;
  for (const auto& u : read->unreadable_units) {
    EXPECT_EQ(u.code, "source_unreadable");
    EXPECT_EQ(
        u.message,
        "Some scenes have the same number, so they can't be told apart. Give each a different number to check them.");
    // The counter is raised before the comparison, so a second report of the same id reads 2 and
    // fails.
    EXPECT_EQ(++seen[u.external_id], 1) << "reported twice: " << u.external_id;
  }
  // Excluded ids do not hide unreadable scenes of a Final Draft file.
  SourceScope scope;
  // The reported ids are passed back as exclusions, and the second read must report them all the
  // same. Scrivener reads behave differently: there an excluded document that fails disappears
  // from the list.
  for (const auto& u : read->unreadable_units) scope.excluded_unit_ids.push_back(u.external_id);
  auto again = read_source_units(file.string(), scope);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(unreadable_of(*again), unreadable_of(*read));
}

// Here the scenes clash on the heading's id attribute and not on the number, which has its own
// message. Both holders of g-1 are refused, and INT. C, the only one left, gets position 0.
TEST(ReadSourceUnits, SharedHeadingIdsAreUnreadable) {
  TempFolder tmp;
  const fs::path file = tmp.path() / "Script.fdx";
  write_file(file, fdx_document(scene("INT. A", " id=\"g-1\"") + scene("INT. B", " id=\"g-1\"") +
                                scene("INT. C", " id=\"g-2\"")));
  auto read = read_source_units(file.string(), {});
  ASSERT_TRUE(read.ok()) << read.error();
  ASSERT_EQ(read->units.size(), 1u);
  EXPECT_EQ(read->units[0].order_index, 0);
  ASSERT_FALSE(read->unreadable_units.empty());
  for (const auto& u : read->unreadable_units) EXPECT_EQ(u.message, "scene heading id is shared by another scene");
}

TEST(ReadSourceUnits, FinalDraftErrorsAndTruncation) {
  TempFolder tmp;
  auto missing = read_source_units((tmp.path() / "gone.fdx").string(), {});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().rfind("Failed to read ", 0), 0u) << missing.error();

  const fs::path file = tmp.path() / "Cut.fdx";
  // The file stops inside a Text element with nothing closed after it. The text of INT. A is
  // therefore incomplete, and the scene is reported under its scene id instead of becoming a unit.
  write_file(file, "<FinalDraft><Content>" + scene("INT. A", " Number=\"1\"") + action("one") +
                       "<Paragraph Type=\"Action\"><Text>tw");
  auto cut = read_source_units(file.string(), {});
  ASSERT_TRUE(cut.ok()) << cut.error();
  EXPECT_TRUE(cut->partial);  // the scenes after the cut must not look deleted
  EXPECT_EQ(ids_of(*cut), "");
  EXPECT_EQ(unreadable_of(*cut).rfind("fdx-scene-n-", 0), 0u) << unreadable_of(*cut);

  // Only the scene in which the file ends is cut; those before it are whole.
  write_file(file, "<FinalDraft><Content>" + scene("INT. A", " Number=\"1\"") + action("one") +
                       scene("INT. B", " Number=\"2\"") + action("two") + "<Paragraph Type=\"Action\"><Text>thr");
  auto later = read_source_units(file.string(), {});
  ASSERT_TRUE(later.ok()) << later.error();
  EXPECT_TRUE(later->partial);
  EXPECT_EQ(ids_of(*later), "0:INT. A");
  ASSERT_EQ(later->unreadable_units.size(), 1u);
  EXPECT_EQ(later->unreadable_units[0].message, kCutShortSceneMessage);

  // A screenplay without scenes cut short has no unit at all, only its unreadable one.
  write_file(file, "<FinalDraft><Content>" + action("one") + "<Paragraph Type=\"Action\"><Text>tw");
  auto no_scenes = read_source_units(file.string(), {});
  ASSERT_TRUE(no_scenes.ok()) << no_scenes.error();
  EXPECT_EQ(ids_of(*no_scenes), "");
  EXPECT_EQ(unreadable_of(*no_scenes), "fdx-document=source_unreadable");

  // A closing tag that does not match is a parse error and refuses the whole file, unlike input
  // that simply ends, which still gives a partial read.
  write_file(file, "<FinalDraft><Content><Paragraph></Content>");
  auto broken = read_source_units(file.string(), {});
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().rfind("XML parse error: ", 0), 0u) << broken.error();
}

TEST(ReadSourceUnits, CorpusScreenplaysRead) {
  const fs::path corpus = qc::testing::corpus_path("fdx");
  QC_SKIP_WITHOUT_CORPUS(corpus);
  auto read = read_source_units((corpus / "screenjson__test.fdx").string(), {});
  ASSERT_TRUE(read.ok()) << read.error();
  ASSERT_FALSE(read->units.empty());
  // Positions must run from 0 without gaps and match the place in the list.
  for (std::size_t i = 0; i < read->units.size(); ++i) {
    EXPECT_EQ(read->units[i].order_index, static_cast<std::int64_t>(i));
    EXPECT_EQ(read->units[i].content_hash.size(), 16u);
  }
  EXPECT_FALSE(read->partial);
  EXPECT_FALSE(read_source_units((corpus / "screenplayparsers__sample.fdx").string(), {}).ok());
}

// A bundle with a manuscript folder, a research folder and the trash.
struct Bundle {
  fs::path path;
};

// The map goes from binder id to file content. The binder always lists the same items, so an id
// missing from the map is a document without a content file. D3 is outside the compile, and T1
// sits in the trash.
Bundle make_project(const fs::path& folder, const std::map<std::string, std::string>& documents) {
  const std::string binder = scrivx(
      binder_item("DRAFT", "DraftFolder", "Manuscript",
                  children(binder_item("D1", "Text", "One") + binder_item("D2", "Text", "Two") +
                           binder_item("D3", "Text", "Notes", not_in_compile()) + binder_item("D4", "Text", "Four"))) +
      binder_item("RES", "ResearchFolder", "Research", children(binder_item("R1", "Text", "Clipping"))) +
      binder_item("TRASH", "TrashFolder", "Trash", children(binder_item("T1", "Text", "Old"))));
  return Bundle{make_bundle(folder, "Novel", binder, documents)};
}

TEST(ReadSourceUnits, ScrivenerDocumentsScopeAndSetAside) {
  TempFolder tmp;
  const Bundle b = make_project(tmp.path(), {{"D1", cocoa_rtf("Hello\\\nworld")},
                                             {"D2", cocoa_rtf("Two")},
                                             {"D3", cocoa_rtf("Notes")},
                                             {"R1", cocoa_rtf("Clip")},
                                             {"T1", cocoa_rtf("Old")}});
  // The two flags of a scope are, in order, research and documents outside the compile. T1 appears
  // in no expected string, because trash is neither read nor set aside, even with both flags on.
  struct Case {
    const char* name;
    SourceScope scope;
    std::string units;
    std::string set_aside;
  } cases[] = {
      {"default scope", {}, "0:D1 1:D2 2:D4", "D3=not_in_compile R1=research"},
      {"with research and non-compile", {true, true, {}}, "0:D1 1:D2 2:D3 3:D4 4:R1", ""},
      {"excluded ids are dropped and renumbered; set-aside is not filtered",
       {false, false, {"D1", "R1"}},
       "0:D2 1:D4",
       "D3=not_in_compile R1=research"},
  };
  for (const auto& c : cases) {
    auto read = read_source_units(b.path.string(), c.scope);
    ASSERT_TRUE(read.ok()) << c.name << ": " << read.error();
    EXPECT_EQ(ids_of(*read), c.units) << c.name;
    std::string set_aside;
    for (const auto& s : read->set_aside_units)
      set_aside += (set_aside.empty() ? "" : " ") + s.external_id + "=" + s.reason;
    EXPECT_EQ(set_aside, c.set_aside) << c.name;
    EXPECT_EQ(unreadable_of(*read), "") << c.name;
    EXPECT_FALSE(read->partial) << c.name;
  }
  auto read = read_source_units(b.path.string(), {});
  ASSERT_TRUE(read.ok());
  const ParsedUnit* d1 = find_unit(*read, "D1");
  ASSERT_NE(d1, nullptr);
  EXPECT_EQ(d1->title, "One");
  // In RTF a backslash before a line break ends the paragraph, so the text is two lines of 5
  // characters. The second starts at 6, after the line feed.
  EXPECT_EQ(d1->content_hash, content_hash("Hello\nworld"));
  EXPECT_EQ(d1->paragraph_map, (std::vector<ParagraphSpan>{{0, 0, 5}, {1, 6, 11}}));
  EXPECT_FALSE(d1->previous_external_id);
  // D4 was never written: present and empty.
  const ParsedUnit* d4 = find_unit(*read, "D4");
  ASSERT_NE(d4, nullptr);
  EXPECT_EQ(d4->content_hash, "cbf29ce484222325");
  EXPECT_TRUE(d4->paragraph_map.empty());
  // The .scrivx path itself reads the same project.
  auto by_file = read_source_units((b.path / "Novel.scrivx").string(), {});
  ASSERT_TRUE(by_file.ok()) << by_file.error();
  EXPECT_EQ(ids_of(*by_file), ids_of(*read));
}

TEST(ReadSourceUnits, ScrivenerDocumentsThatCannotBeRead) {
  TempFolder tmp;
  const Bundle b = make_project(tmp.path(), {{"D1", cocoa_rtf("fine")},
                                             {"D2", "{\\rtf1\\ansi caf\xe9}"},  // raw 8-bit byte, not UTF-8
                                             {"D3", "not rtf at all"},
                                             {"D4", cocoa_rtf("four")}});
  // Only the second flag is on, which brings D3 into scope and leaves R1 out.
  const SourceScope all{false, true, {}};
  auto read = read_source_units(b.path.string(), all);
  ASSERT_TRUE(read.ok()) << read.error();
  // A document whose RTF cannot be converted is unreadable, never a unit with empty text.
  EXPECT_EQ(ids_of(*read), "0:D1 1:D4");
  EXPECT_EQ(unreadable_of(*read), "D2=source_unreadable D3=source_unreadable");
  // Index 1 is D3, since unreadable units follow binder order and D2 comes before it.
  EXPECT_EQ(read->unreadable_units[1].message.rfind("RTF parse error: ", 0), 0u) << read->unreadable_units[1].message;

  // A cloud-only placeholder is refused unread; the next document takes the next position.
  const PlaceholderFileSystem cloud("/D1/");
  // The file system passed here marks paths containing /D1/ as placeholders. D2 still fails on its
  // content and D3 is outside the compile, so D4 is the first unit and takes position 0.
  auto placeholder = read_source_units(b.path.string(), {false, false, {}}, cloud);
  ASSERT_TRUE(placeholder.ok()) << placeholder.error();
  EXPECT_EQ(ids_of(*placeholder), "0:D4");
  EXPECT_EQ(unreadable_of(*placeholder), "D1=cloud_placeholder D2=source_unreadable");

  // An excluded document that fails gives neither a unit nor an unreadable unit.
  auto excluded = read_source_units(b.path.string(), {false, true, {"D2", "D3"}});
  ASSERT_TRUE(excluded.ok());
  EXPECT_EQ(ids_of(*excluded), "0:D1 1:D4");
  EXPECT_EQ(unreadable_of(*excluded), "");
}

// A content file that exists but is empty counts as a failed save and is unreadable. That differs
// from a document with no content file at all, which is a unit with empty text. Each failure has
// its own message.
TEST(ReadSourceUnits, ACutShortOrEmptyContentFileIsUnreadable) {
  TempFolder tmp;
  const std::string whole = cocoa_rtf("The whole chapter.");
  const Bundle b = make_project(tmp.path(), {{"D1", whole},
                                             {"D2", whole.substr(0, whole.size() - 8)},  // the save was cut short
                                             {"D3", ""},
                                             {"D4", cocoa_rtf("four")}});
  auto read = read_source_units(b.path.string(), {false, true, {}});
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(ids_of(*read), "0:D1 1:D4");
  EXPECT_EQ(unreadable_of(*read), "D2=source_unreadable D3=source_unreadable");
  EXPECT_EQ(read->unreadable_units[0].message, kCutShortContentMessage);
  EXPECT_EQ(read->unreadable_units[1].message, kEmptyContentMessage);
}

// A code page warning goes with a unit and does not make it unreadable. Code page 932 sets it,
// while 1251 is converted: the byte e0 becomes Cyrillic a, so no warning is needed.
TEST(ReadSourceUnits, ScrivenerCodePageWarnings) {
  TempFolder tmp;
  const Bundle b = make_project(
      tmp.path(), {{"D1", "{\\rtf1\\ansi\\ansicpg932 \\'82\\'a0}"}, {"D2", "{\\rtf1\\ansi\\ansicpg1251 \\'e0}"}});
  auto read = read_source_units(b.path.string(), {});
  ASSERT_TRUE(read.ok()) << read.error();
  ASSERT_NE(find_unit(*read, "D1"), nullptr);
  EXPECT_EQ(find_unit(*read, "D1")->code_page_warning, 932u);
  ASSERT_NE(find_unit(*read, "D2"), nullptr);
  EXPECT_FALSE(find_unit(*read, "D2")->code_page_warning);
  EXPECT_EQ(find_unit(*read, "D2")->content_hash, content_hash("\xd0\xb0"));  // Cyrillic a
}

TEST(ReadSourceUnits, ADroppedBinderItemMakesTheReadPartial) {
  TempFolder tmp;
  // The title of D2 is closed by a misspelt tag. Only that item is lost: the binder items around
  // it are still read, and D2 is reported under its UUID.
  const std::string binder = scrivx(binder_item("D1", "Text", "One") +
                                    "<BinderItem UUID=\"D2\" Type=\"Text\"><Title>Two</Titel></BinderItem>\n" +
                                    binder_item("D3", "Text", "Three"));
  const fs::path bundle = make_bundle(
      tmp.path(), "Novel", binder, std::map<std::string, std::string>{{"D1", cocoa_rtf("a")}, {"D3", cocoa_rtf("c")}});
  auto read = read_source_units(bundle.string(), {});
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_TRUE(read->partial);
  EXPECT_EQ(ids_of(*read), "0:D1 1:D3");
  EXPECT_EQ(unreadable_of(*read), "D2=source_unreadable");
  auto excluded = read_source_units(bundle.string(), {false, false, {"D2"}});
  ASSERT_TRUE(excluded.ok());
  // Excluding D2 removes its report but not the partial flag, because part of the binder still
  // could not be read.
  EXPECT_TRUE(excluded->partial);
  EXPECT_EQ(unreadable_of(*excluded), "");
}

// Failures come from two places: D2 and D5 are lost in the binder, D1 and D3 fail on their
// content. They must be merged into binder order, not listed as two groups.
TEST(ReadSourceUnits, UnreadableUnitsComeInReadingOrderWithTheDroppedItems) {
  TempFolder tmp;
  const std::string binder = scrivx(binder_item("D1", "Text", "One") +
                                    "<BinderItem UUID=\"D2\" Type=\"Text\"><Title>Two</Titel></BinderItem>\n" +
                                    binder_item("D3", "Text", "Three") + binder_item("D4", "Text", "Four") +
                                    "<BinderItem UUID=\"D5\" Type=\"Text\"><Title>Five</Titel></BinderItem>\n");
  const fs::path bundle = make_bundle(
      tmp.path(), "Novel", binder,
      std::map<std::string, std::string>{{"D1", "not rtf"}, {"D3", "not rtf either"}, {"D4", cocoa_rtf("four")}});
  auto read = read_source_units(bundle.string(), {});
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(ids_of(*read), "0:D4");
  EXPECT_EQ(unreadable_of(*read),
            "D1=source_unreadable D2=source_unreadable D3=source_unreadable D5=source_unreadable");
}

TEST(ReadSourceUnits, ScrivenerErrorsOfTheWholeRead) {
  TempFolder tmp;
  fs::create_directories(tmp.path() / "Empty.scriv");
  auto none = read_source_units((tmp.path() / "Empty.scriv").string(), {});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().rfind("No .scrivx file found in ", 0), 0u) << none.error();

  // A binder that ends early refuses the whole project, whereas a Final Draft file that ends early
  // still gives a partial read.
  write_file(tmp.path() / "Bad.scriv" / "Bad.scrivx", "<ScrivenerProject><Binder>");
  auto bad = read_source_units((tmp.path() / "Bad.scriv").string(), {});
  EXPECT_FALSE(bad.ok());
}

TEST(ReadSourceUnits, CorpusProjectReads) {
  const fs::path bundle = qc::testing::corpus_path("scriv") / "marion.scriv";
  QC_SKIP_WITHOUT_CORPUS(bundle);
  // Both flags are on so that research and documents outside the compile are read as well, which
  // puts more of the project through the checks below.
  auto read = read_source_units(bundle.string(), {true, true, {}});
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_FALSE(read->units.empty());
  // The message streamed into the next check is evaluated only when that check fails, so front()
  // is not called on an empty list.
  EXPECT_FALSE(read->partial);
  // Every document of a real project closes its outer group: none is taken for a cut-short save.
  EXPECT_TRUE(read->unreadable_units.empty()) << read->unreadable_units.front().message;
  for (const auto& u : read->units) EXPECT_EQ(u.content_hash.size(), 16u) << u.external_id;
}

}  // namespace
}  // namespace qc::sync
