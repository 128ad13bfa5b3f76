/*
 * These tests feed small Scrivener binder texts, built as strings in memory, to the parser and
 * compare what comes back with a one-line picture of the tree. The first helpers build the XML and
 * render the result, so a case can be written as input text against expected text. The tests then
 * go from plain reading, through failures of the whole document and failures that cost one item,
 * to the nesting bound. The last ones take a parsed tree and check which texts a sync takes, which
 * it sets aside and why, and how type words are matched.
 */
#include "readers/scrivener_binder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/log.h"

namespace qc::readers {
namespace {

// A compact picture of a tree: type, uuid, title, a "-" when not in compile, children in braces.
std::string render(const std::vector<BinderItem>& items) {
  // Each recursive call starts with its own empty string, so the space goes between siblings and
  // not after an opening brace. A folder D holding texts A and B, all compiled, gives
  // "Folder(D,D){Text(A,A) Text(B,B)}".
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += ' ';
    // A missing uuid shows as "~", which keeps it distinct from a uuid that is present but empty.
    out += item.item_type + "(" + item.uuid.value_or("~") + "," + item.title + ")";
    // The mark comes after the closing parenthesis and before the braces, so it belongs to the
    // item itself and not to its children.
    if (!item.include_in_compile) out += '-';
    if (!item.children.empty()) out += "{" + render(item.children) + "}";
  }
  return out;
}

// The binder text goes in as it is, with no escaping or checking. Broken markup passed here
// reaches the parser unchanged, which the failure tests depend on.
std::string wrap(const std::string& binder) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ScrivenerProject Identifier=\"P\"><Binder>" + binder +
         "</Binder></ScrivenerProject>";
}

// Title and inner are not escaped either, so a case can pass entities, a bare "&" or CDATA as a
// title. Since inner follows the Title element, a second Title given there is the later of the
// two.
std::string item(const std::string& uuid, const std::string& type, const std::string& title,
                 const std::string& inner = "") {
  return "<BinderItem UUID=\"" + uuid + "\" Type=\"" + type + "\" Created=\"2024-01-01 10:00:00 +0100\"><Title>" +
         title + "</Title>" + inner + "</BinderItem>";
}

// Used to open hundreds of elements without closing them, to go past the reader's nesting bound.
std::string repeat(const std::string& piece, std::size_t times) {
  std::string s;
  for (std::size_t i = 0; i < times; ++i) s += piece;
  return s;
}

// A failed parse becomes a text starting with "error: ", which no expected tree matches. A case
// that fails to parse therefore shows its message in the comparison instead of reaching value() on
// a failed result.
std::string parsed(const std::string& text) {
  auto result = parse_scrivx_binder(text);
  if (!result.ok()) return "error: " + result.error();
  return render(result.value().items);
}

TEST(ScrivenerBinder, ReadsTheTree) {
  struct Case {
    const char* name;
    std::string text;
    std::string tree;
  };
  // The cases fix three groups of rules. Input without a usable binder gives an empty tree and not
  // an error. For the uuid, the first attribute counts, and a UUID element overrides it only when
  // it holds more than blanks. For text, titles are trimmed and have known references expanded,
  // while the Type attribute stays exactly as written.
  const Case cases[] = {
      {"no element at all", "just text", ""},
      {"declaration and comments only", "<?xml version=\"1.0\"?><!-- c -->", ""},
      {"root without Binder", "<ScrivenerProject><Other/></ScrivenerProject>", ""},
      {"uuid from the start tag, as real projects write it", wrap(item("0F81282D-A49B", "Text", "One")),
       "Text(0F81282D-A49B,One)"},
      {"uuid attribute trimmed", wrap(item("  AB \n", "Text", "T")), "Text(AB,T)"},
      {"blank uuid attribute is no uuid", wrap(item("  ", "Text", "T")), "Text(~,T)"},
      {"a UUID element replaces the attribute", wrap(item("ATTR", "Text", "T", "<UUID> ELEM </UUID>")), "Text(ELEM,T)"},
      {"an empty UUID element keeps the attribute", wrap(item("ATTR", "Text", "T", "<UUID> </UUID>")), "Text(ATTR,T)"},
      {"UUID element alone", wrap("<BinderItem Type=\"Text\"><UUID>U</UUID><Title>T</Title></BinderItem>"),
       "Text(U,T)"},
      {"first Type attribute wins", wrap("<BinderItem Type=\"Text\" Type=\"Folder\" UUID=\"U\"></BinderItem>"),
       "Text(U,)"},
      {"first UUID attribute wins", wrap("<BinderItem UUID=\"A\" UUID=\"B\" Type=\"Text\"></BinderItem>"), "Text(A,)"},
      {"malformed attributes passed over", wrap("<BinderItem bad UUID=\"U\" Type=\"Text\"></BinderItem>"), "Text(U,)"},
      {"no Type attribute", wrap("<BinderItem UUID=\"U\"><Title>T</Title></BinderItem>"), "(U,T)"},
      {"type as written, entities not expanded", wrap("<BinderItem UUID=\"U\" Type=\"A&amp;B\"></BinderItem>"),
       "A&amp;B(U,)"},
      {"empty-element item is no item", wrap("<BinderItem UUID=\"U\" Type=\"Text\"/>"), ""},
      {"children in file order",
       wrap(item("D", "DraftFolder", "Draft",
                 "<Children>" + item("A", "Text", "A") +
                     item("B", "Folder", "B", "<Children>" + item("C", "Text", "C") + "</Children>") + "</Children>")),
       "DraftFolder(D,Draft){Text(A,A) Folder(B,B){Text(C,C)}}"},
      {"title trimmed of blanks and line breaks", wrap(item("U", "Text", " \n  Chapter one \r\n ")),
       "Text(U,Chapter one)"},
      {"predefined and numeric references", wrap(item("U", "Text", "Tom &amp; Jerry &#233;&#x41;")),
       "Text(U,Tom & Jerry \u00E9A)"},
      {"unknown entity stays as written", wrap(item("U", "Text", "a&nbsp;b")), "Text(U,a&nbsp;b)"},
      {"title in CDATA is empty", wrap(item("U", "Text", "<![CDATA[hidden]]>")), "Text(U,)"},
      {"French titles", wrap(item("U", "DraftFolder", "\u00C9bauche") + item("V", "Folder", "Dossier \u00E0 passer")),
       "DraftFolder(U,\u00C9bauche) Folder(V,Dossier \u00E0 passer)"},
      {"a later title replaces an earlier one", wrap(item("U", "Text", "First", "<Title>Second</Title>")),
       "Text(U,Second)"},
      {"an element holding elements assigns nothing",
       wrap("<BinderItem UUID=\"U\" Type=\"Text\"><Title>T<b>x</b></Title></BinderItem>"), "Text(U,)"},
      {"items outside Binder are passed over",
       "<ScrivenerProject><BinderItem UUID=\"X\" Type=\"Text\"></BinderItem><Binder>" + item("U", "Text", "T") +
           "</Binder></ScrivenerProject>",
       "Text(U,T)"},
  };
  for (const auto& c : cases) EXPECT_EQ(parsed(c.text), c.tree) << c.name;
}

TEST(ScrivenerBinder, IncludeInCompile) {
  struct Case {
    const char* meta;
    bool included;
  };
  // Once trimmed, only the exact word "Yes" includes an item: "yes" and "Y" count as no. An empty
  // or absent element leaves the item included, and the element counts only inside MetaData.
  const Case cases[] = {
      {"<MetaData><IncludeInCompile>Yes</IncludeInCompile></MetaData>", true},
      {"<MetaData><IncludeInCompile> Yes\n</IncludeInCompile></MetaData>", true},
      {"<MetaData><IncludeInCompile>yes</IncludeInCompile></MetaData>", false},
      {"<MetaData><IncludeInCompile>No</IncludeInCompile></MetaData>", false},
      {"<MetaData><IncludeInCompile>Y</IncludeInCompile></MetaData>", false},
      {"<MetaData><IncludeInCompile></IncludeInCompile></MetaData>", true},
      {"<MetaData><IncludeInCompile/></MetaData>", true},
      {"<MetaData></MetaData>", true},
      {"<IncludeInCompile>No</IncludeInCompile>", true},  // outside MetaData
  };
  for (const auto& c : cases) {
    auto read = parse_scrivx_binder(wrap(item("U", "Text", "T", c.meta))).value();
    // The size check must stop the test on failure, because the next line indexes the first item.
    ASSERT_EQ(read.items.size(), 1u) << c.meta;
    EXPECT_EQ(read.items[0].include_in_compile, c.included) << c.meta;
  }
}

TEST(ScrivenerBinder, FailuresOfTheWholeRead) {
  struct Case {
    const char* name;
    std::string text;
    std::string message_prefix;
  };
  // These errors leave no complete item that could be dropped alone, so the whole read fails. In
  // the third case the item has no end tag, so there is no point to resume from, and the message
  // reads "XML parse error:" without the "in BinderItem" used for dropped items.
  const Case cases[] = {
      {"root end tag missing", "<ScrivenerProject><Binder>" + item("U", "Text", "T") + "</Binder>",
       "corrupt_scrivx: unterminated document"},
      {"mismatched end tag outside any item", "<ScrivenerProject><Binder></Bind></ScrivenerProject>",
       "XML parse error: end tag </Bind>"},
      {"an item that never ends", wrap("<BinderItem UUID=\"U\" Type=\"Text\"><Title>a & b</Title>"),
       "XML parse error: '&'"},
      {"elements nested past the reader's bound outside any item",
       "<ScrivenerProject><Binder>" + repeat("<x>", 600) + "</Binder></ScrivenerProject>",
       "XML parse error: elements nested deeper than 512"},
  };
  for (const auto& c : cases) {
    auto result = parse_scrivx_binder(c.text);
    ASSERT_TRUE(!result.ok()) << c.name;
    // rfind with start position 0 can match only at the beginning, so this is a prefix test. The
    // rest of the message may change without breaking the case.
    EXPECT_EQ(result.error().rfind(c.message_prefix, 0), 0u) << c.name << ": " << result.error();
  }
}

TEST(ScrivenerBinder, AFailedItemIsDroppedWithItsSubtreeAndNamed) {
  // The second top-level item holds a mismatched end tag; a child of the third does.
  const std::string text =
      wrap(item("A", "Text", "A") + "<BinderItem UUID=\"B\" Type=\"Folder\"><Title>B</Titel><Children>" +
           item("B1", "Text", "B1") + "</Children></BinderItem>" +
           item("C", "Folder", "C",
                "<Children>" + item("C1", "Text", "C1") +
                    "<BinderItem UUID=\"C2\" Type=\"Text\"><MetaData><IncludeInCompile>No</Include></MetaData>"
                    "</BinderItem>" +
                    item("C3", "Text", "C3") + "</Children>"));
  auto result = parse_scrivx_binder(text);
  ASSERT_TRUE(result.ok()) << result.error();
  const auto& read = result.value();
  // B1 is well formed but goes with its parent B. C stays because the error lies inside its child
  // C2, and C3 shows that reading resumes after the dropped child.
  EXPECT_EQ(render(read.items), "Text(A,A) Folder(C,C){Text(C1,C1) Text(C3,C3)}");
  // Two entries, in file order: B1 gets none of its own, since the entry for B covers its subtree.
  ASSERT_EQ(read.dropped.size(), 2u);
  EXPECT_EQ(read.dropped[0].uuid, "B");
  EXPECT_EQ(read.dropped[0].item_type, "Folder");
  EXPECT_TRUE(read.dropped[0].top_level);
  EXPECT_EQ(read.dropped[0].error.rfind("XML parse error in BinderItem: end tag </Titel>", 0), 0u);
  EXPECT_EQ(read.dropped[1].uuid, "C2");
  EXPECT_FALSE(read.dropped[1].top_level);
}

TEST(ScrivenerBinder, TheWarningOfAFailedItemNamesItsTypeOnlyAsAWord) {
  struct Case {
    std::string type, logged;
  };
  // The trailing space in each expected text makes the match end with the word, so "type=Folder "
  // would not accept a longer type starting with Folder. An empty type, one with characters such
  // as "@" or blanks, and a run of 33 letters are all logged as "other".
  const Case cases[] = {
      {"Folder", "type=Folder "},          {"DraftFolder", "type=DraftFolder "}, {"", "type=other "},
      {"jane@example.com", "type=other "}, {"My secret draft", "type=other "},   {std::string(33, 'T'), "type=other "},
  };
  for (const auto& c : cases) {
    std::vector<std::string> lines;
    // The sink writes into the local vector by reference. Each message is copied into a string,
    // because a string_view may not outlive the call.
    set_log_sink([&](LogLevel, std::string_view, std::string_view message) { lines.emplace_back(message); });
    const auto result = parse_scrivx_binder(
        wrap("<BinderItem UUID=\"B\" Type=\"" + c.type + "\"><Title>B</Titel></BinderItem>" + item("A", "Text", "A")));
    // The sink is removed before the first ASSERT. A failing ASSERT returns from the test at once,
    // and a sink still installed would then refer to a vector that no longer exists.
    set_log_sink(nullptr);
    ASSERT_TRUE(result.ok()) << c.type;
    ASSERT_EQ(lines.size(), 1u) << c.type;
    EXPECT_NE(lines[0].find(c.logged), std::string::npos) << lines[0];
    // For "other", the raw type must not appear anywhere in the line, as it may hold a user's own
    // words. The empty type is left out because find of an empty string succeeds at position 0, so
    // the check would fail.
    if (c.logged == "type=other " && !c.type.empty()) {
      EXPECT_EQ(lines[0].find(c.type), std::string::npos) << lines[0];
    }
  }
}

TEST(ScrivenerBinder, AnyMarkupErrorInATopLevelItemCostsOnlyThatItem) {
  struct Case {
    const char* name;
    std::string broken;  // the second of three top-level items
    std::string error_prefix;
  };
  // In the last case the 600 elements are never closed, yet the item's own end tag still marks
  // where it stops, so C after it is read normally.
  const Case cases[] = {
      {"a lone ampersand in a title", item("B", "Text", "Fish & Chips"), "XML parse error in BinderItem: '&'"},
      {"a bare less-than sign in a title", item("B", "Text", "1 < 2"), "XML parse error in BinderItem"},
      {"elements nested past the reader's bound",
       "<BinderItem UUID=\"B\" Type=\"Text\">" + repeat("<x>", 600) + "</BinderItem>",
       "XML parse error in BinderItem: elements nested deeper than 512"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = parse_scrivx_binder(wrap(item("A", "Text", "A") + c.broken + item("C", "Text", "C")));
    ASSERT_TRUE(result.ok()) << result.error();
    const auto& read = result.value();
    EXPECT_EQ(render(read.items), "Text(A,A) Text(C,C)");
    // Only the last entry is checked and the count is left open, but the list must not be empty
    // before back() is used.
    ASSERT_FALSE(read.dropped.empty());
    EXPECT_EQ(read.dropped.back().uuid, "B");
    EXPECT_TRUE(read.dropped.back().top_level);
    EXPECT_EQ(read.dropped.back().error.rfind(c.error_prefix, 0), 0u) << read.dropped.back().error;
  }
}

TEST(ScrivenerBinder, AMarkupErrorInAChildCostsOnlyThatChild) {
  struct Case {
    const char* name;
    std::string broken;  // the first of two children of the top-level folder B
    std::string expected;
    std::string error_prefix;
  };
  const std::string b2 = item("B2", "Text", "B2");
  // The broken item comes first, so B2 after it proves that reading resumes inside the same
  // parent. The comment and CDATA case holds tag-like text that must not be taken for a real end
  // or start of an item. In the grandchild case only G1 is lost: B1 keeps G2, and B keeps both B1
  // and B2.
  const Case cases[] = {
      {"a lone ampersand", item("B1", "Text", "x & y"), "Text(A,A) Folder(B,B){Text(B2,B2)} Text(C,C)",
       "XML parse error in BinderItem: '&'"},
      {"a bare less-than sign", item("B1", "Text", "1 < 2"), "Text(A,A) Folder(B,B){Text(B2,B2)} Text(C,C)",
       "XML parse error in BinderItem"},
      {"markup-like text in a comment and CDATA after it",
       item("B1", "Text", "x & y") + "<!-- </BinderItem> --><![CDATA[<BinderItem>]]>",
       "Text(A,A) Folder(B,B){Text(B2,B2)} Text(C,C)", "XML parse error in BinderItem"},
      {"a grandchild: its parent keeps its other children",
       item("B1", "Folder", "B1",
            "<Children>" + item("G1", "Text", "a & b") + item("G2", "Text", "G2") + "</Children>"),
       "Text(A,A) Folder(B,B){Folder(B1,B1){Text(G2,G2)} Text(B2,B2)} Text(C,C)", "XML parse error in BinderItem"},
      {"a broken child with children of its own goes with them",
       "<BinderItem UUID=\"B1\" Type=\"Folder\"><Title>&</Title><Children>" + item("G1", "Text", "G1") +
           "</Children></BinderItem>",
       "Text(A,A) Folder(B,B){Text(B2,B2)} Text(C,C)", "XML parse error in BinderItem"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = parse_scrivx_binder(wrap(item("A", "Text", "A") +
                                           item("B", "Folder", "B", "<Children>" + c.broken + b2 + "</Children>") +
                                           item("C", "Text", "C")));
    ASSERT_TRUE(result.ok()) << result.error();
    const auto& read = result.value();
    EXPECT_EQ(render(read.items), c.expected);
    // Exactly one entry even when the broken child holds G1, which is well formed: a lost
    // descendant is not reported separately.
    ASSERT_EQ(read.dropped.size(), 1u);
    EXPECT_FALSE(read.dropped[0].top_level);
    EXPECT_EQ(read.dropped[0].error.rfind(c.error_prefix, 0), 0u) << read.dropped[0].error;
  }
}

TEST(ScrivenerBinder, NestingIsBounded) {
  // Builds a single chain of folders named U0, U1 and so on from the outside in, so the number in
  // a uuid is also the count of items around it.
  auto nested = [](std::size_t levels) {
    std::string s;
    for (std::size_t i = 0; i < levels; ++i)
      s += "<BinderItem UUID=\"U" + std::to_string(i) + "\" Type=\"Folder\"><Children>";
    for (std::size_t i = 0; i < levels; ++i) s += "</Children></BinderItem>";
    return s;
  };
  // A chain exactly as deep as the limit loses nothing, which pins the bound as inclusive.
  auto ok = parse_scrivx_binder(wrap(nested(kMaxBinderItemDepth))).value();
  EXPECT_TRUE(ok.dropped.empty());
  auto deep = parse_scrivx_binder(wrap(nested(kMaxBinderItemDepth + 5))).value();
  ASSERT_EQ(deep.dropped.size(), 1u);
  // Numbering starts at 0, so the deepest item allowed is U(limit - 1) and the first one over is
  // U(limit). The four levels below it go with it, which is why five extra levels give one entry.
  EXPECT_EQ(deep.dropped[0].uuid, "U" + std::to_string(kMaxBinderItemDepth));
  std::size_t depth = 0;
  // Follows the first child down until a list is empty, counting levels. The chain has one item
  // per level, so the count is the depth that was kept.
  for (const auto* level = &deep.items; !level->empty(); level = &level->front().children) ++depth;
  EXPECT_EQ(depth, kMaxBinderItemDepth);
}

// The binder of the selection tests: draft with a compiled and an uncompiled text, a text
// without uuid whose child has one, research with a nested text, trash with a text.
std::vector<BinderItem> selection_binder() {
  // T1, T2 and R2 carry this flag. T2 and T3 spell the type as "TEXT" and "text" to show that case
  // is ignored, while "Texts" on T4 must not count as a text.
  const std::string no_compile = "<MetaData><IncludeInCompile>No</IncludeInCompile></MetaData>";
  return (parse_scrivx_binder(
              wrap(item("D", "DraftFolder", "Draft",
                        "<Children>" + item("T1", "Text", "In", no_compile) + item("T2", "TEXT", "Out", no_compile) +
                            "<BinderItem Type=\"Text\"><Title>NoId</Title><Children>" + item("T3", "text", "Child") +
                            "</Children></BinderItem>" + item("T4", "Texts", "NotText") + "</Children>") +
                   item("R", "ResearchFolder", "Research",
                        "<Children>" +
                            item("R1", "Folder", "Notes",
                                 "<Children>" + item("R2", "Text", "Deep", no_compile) + "</Children>") +
                            "</Children>") +
                   item("X", "TrashFolder", "Trash", "<Children>" + item("X1", "Text", "Gone") + "</Children>"))))
      .value()
      .items;
}

TEST(ScrivenerBinder, SelectionForASync) {
  auto items = selection_binder();
  // T1's compile flag is "No" in the fixture, T2's too; T3 compiles.
  struct Case {
    bool research, non_compile;
    std::string taken;
    std::string set_aside;
  };
  // Texts under the draft follow the compile flag, but R2 under research does not: it is taken
  // with research alone switched on, although it is marked "No". With research off, its reason is
  // "research" and not the compile flag. X1 in the trash and the text without a uuid appear in
  // neither list, yet the title NoId still forms part of the path of T3.
  const Case cases[] = {
      {false, false, "T3[Draft/NoId/Child]", "T1:not_in_compile T2:not_in_compile R2:research"},
      {false, true, "T1[Draft/In] T2[Draft/Out] T3[Draft/NoId/Child]", "R2:research"},
      {true, false, "T3[Draft/NoId/Child] R2[Research/Notes/Deep]", "T1:not_in_compile T2:not_in_compile"},
      {true, true, "T1[Draft/In] T2[Draft/Out] T3[Draft/NoId/Child] R2[Research/Notes/Deep]", ""},
  };
  for (const auto& c : cases) {
    // Results come back through this vector, so each case starts with a fresh one.
    std::vector<BinderTextItem> taken;
    flatten_binder_text_items(items, {}, c.research, c.non_compile, false, taken);
    std::string t;
    for (const auto& i : taken) {
      std::string path;
      // Joins the titles from the outermost folder down to the item itself, so T3 becomes
      // "T3[Draft/NoId/Child]".
      for (const auto& p : i.title_path) path += (path.empty() ? "" : "/") + p;
      t += (t.empty() ? "" : " ") + i.uuid + "[" + path + "]";
    }
    // On failure the two flags print as digits, so "01" means research off and uncompiled texts
    // on.
    EXPECT_EQ(t, c.taken) << c.research << c.non_compile;
    std::vector<SetAsideUnit> aside;
    // Called with the same tree and flags as the selection above, so the two lists can be read
    // side by side: a text moves from one to the other as a flag changes.
    collect_set_aside_items(items, c.research, c.non_compile, false, aside);
    std::string a;
    for (const auto& u : aside) a += (a.empty() ? "" : " ") + u.external_id + ":" + u.reason;
    EXPECT_EQ(a, c.set_aside) << c.research << c.non_compile;
  }
}

// The whole word must match, in any case: "Texts" is longer than the text type and "Research"
// shorter than the folder type, and both are refused.
TEST(ScrivenerBinder, TypeWords) {
  EXPECT_TRUE(is_text_item_type("text"));
  EXPECT_TRUE(is_text_item_type("TEXT"));
  EXPECT_FALSE(is_text_item_type("Texts"));
  EXPECT_TRUE(is_trash_folder_type("trashfolder"));
  EXPECT_TRUE(is_research_folder_type("RESEARCHFOLDER"));
  EXPECT_FALSE(is_research_folder_type("Research"));
}

}  // namespace
}  // namespace qc::readers
