/*
 * Checks how parsed FDX paragraphs are grouped into a preamble and scenes, and how those scenes
 * then get their ids. Hand-built paragraphs go through build_fdx_scene_units, the resulting list
 * is reduced to id inputs, and fdx_scene_unit_ids chooses between a paragraph id, a scene number
 * and the ordinal with its heading. Expected ids mostly come from small helpers that hash with the
 * library's own functions, while a few literals pin the real output. The grouping tests also fix
 * who keeps the paragraphs alive once a list is gone.
 */
#include "readers/fdx_units.h"

#include "common/digest.h"

#include <gtest/gtest.h>

namespace qc::readers {
namespace {

// An Unknown kind also carries a raw type text; for other kinds that value stays at its default.
// The number comes before the id, and both are optional strings, so swapping them still compiles.
FdxParagraph para(FdxParagraphKind kind, std::string text, std::optional<std::string> number = std::nullopt,
                  std::optional<std::string> id = std::nullopt) {
  FdxParagraph p;
  p.paragraph_type.kind = kind;
  if (kind == FdxParagraphKind::Unknown) p.paragraph_type.value = "General";
  p.text = std::move(text);
  p.scene_number = std::move(number);
  p.paragraph_id = std::move(id);
  return p;
}

using K = FdxParagraphKind;

TEST(FdxSceneUnits, GroupingPreambleAndMaps) {
  FdxParseResult result;
  result.title = "FILM";
  // The Unknown entries at 1 and 3 drop out of the units, so places in a unit differ from places
  // here: "Hi" is index 4 here but entry 1 of the first scene. The empty heading at 5 still opens
  // a scene.
  result.paragraphs = {
      para(K::Action, "FADE IN:"),       para(K::Unknown, "wrapper"), para(K::SceneHeading, "INT. HOUSE", "1", "g1"),
      para(K::Unknown, "skip"),          para(K::Dialogue, "Hi"),     para(K::SceneHeading, ""),
      para(K::Character, "Caf\xC3\xA9"), para(K::Dialogue, "")};
  result.paragraphs[4].dual_dialogue = true;
  const FdxSceneList list = build_fdx_scene_units(result);
  EXPECT_EQ(list.title, "FILM");
  ASSERT_TRUE(list.preamble.has_value());
  EXPECT_EQ(list.preamble->text, "FADE IN:");
  ASSERT_EQ(list.scenes.size(), 2u);

  const FdxSceneUnit& first = list.scenes[0];
  EXPECT_EQ(first.ordinal, 1u);
  EXPECT_EQ(first.heading, "INT. HOUSE");
  EXPECT_EQ(first.scene_number, "1");
  EXPECT_EQ(first.paragraph_id, "g1");
  EXPECT_EQ(first.text, "INT. HOUSE\nHi");
  // A span is the paragraph's index within the unit, its start and its exclusive end. The heading
  // covers 0 to 10, the joining newline sits at 10, so "Hi" runs from 11 to 13.
  EXPECT_EQ(first.paragraph_map, (std::vector<ParagraphSpan>{{0, 0, 10}, {1, 11, 13}}));
  EXPECT_TRUE(first.paragraphs[1].dual_dialogue);

  const FdxSceneUnit& second = list.scenes[1];
  EXPECT_EQ(second.ordinal, 2u);
  EXPECT_EQ(second.heading, "");
  // Empty paragraphs still take part in the join: one newline follows the empty heading at 0,
  // another follows the name at 5, which leaves the last span empty at 6.
  EXPECT_EQ(second.text, "\nCaf\xC3\xA9\n");
  // Characters, not bytes: "Café" spans 4.
  EXPECT_EQ(second.paragraph_map, (std::vector<ParagraphSpan>{{0, 0, 0}, {1, 1, 5}, {2, 6, 6}}));
  // The parse result is left as it was.
  EXPECT_EQ(result.paragraphs.size(), 8u);
}

TEST(FdxSceneUnits, NoHeadingsAndEmpty) {
  FdxParseResult result;
  result.paragraphs = {para(K::Unknown, "u"), para(K::Action, "a"), para(K::Dialogue, "b")};
  const FdxSceneList list = build_fdx_scene_units(result);
  EXPECT_TRUE(list.scenes.empty());
  ASSERT_TRUE(list.preamble.has_value());
  EXPECT_EQ(list.preamble->text, "a\nb");
  EXPECT_EQ(list.preamble->paragraphs.size(), 2u);
  // The whole-document unit of a screenplay without scenes joins every paragraph, Unknown ones too.
  EXPECT_EQ(join_fdx_paragraph_texts(result.paragraphs), "u\na\nb");

  const FdxSceneList empty = build_fdx_scene_units(FdxParseResult{});
  EXPECT_TRUE(empty.scenes.empty());
  EXPECT_FALSE(empty.preamble.has_value());
  // An Unknown paragraph ahead of the first heading is not enough to create a preamble.
  FdxParseResult only_unknown;
  only_unknown.paragraphs = {para(K::Unknown, "u"), para(K::SceneHeading, "H")};
  EXPECT_FALSE(build_fdx_scene_units(only_unknown).preamble.has_value());
}

TEST(FdxSceneUnits, ReferToTheParseResultsParagraphsAndKeepThemAlive) {
  FdxParseResult result;
  result.paragraphs = {para(K::Action, "FADE IN:"), para(K::SceneHeading, "INT. HOUSE", "1"), para(K::Unknown, "skip"),
                       para(K::Dialogue, "Hi")};
  // The optional lets the test destroy the list early, while copies of its units live on.
  std::optional<FdxSceneList> list = build_fdx_scene_units(std::move(result));
  // The units hold places in the one list, not copies of its paragraphs.
  EXPECT_EQ(&list->scenes[0].paragraphs[0], &list->document->paragraphs[1]);
  // Entry 1 of the scene maps to index 3 because the Unknown paragraph at 2 is passed over but
  // stays in the document.
  EXPECT_EQ(&list->scenes[0].paragraphs[1], &list->document->paragraphs[3]);
  EXPECT_EQ(&list->preamble->paragraphs[0], &list->document->paragraphs[0]);

  // A unit taken out of its list keeps the paragraphs it names.
  const FdxSceneUnit kept = list->scenes[0];
  const FdxPreamble preamble = *list->preamble;
  // Both copies must be taken before this. The reads below hold only if a unit shares ownership of
  // the document; a bare pointer into the list would dangle here.
  list.reset();
  ASSERT_EQ(kept.paragraphs.size(), 2u);
  EXPECT_EQ(kept.paragraphs[0].text, "INT. HOUSE");
  EXPECT_EQ(kept.paragraphs[1].text, "Hi");
  EXPECT_EQ(preamble.paragraphs[0].text, "FADE IN:");
}

FdxSceneIdInput scene(std::string heading, std::optional<std::string> number, std::uint64_t ordinal,
                      std::optional<std::string> id = std::nullopt) {
  return {std::move(heading), std::move(number), ordinal, std::move(id)};
}

// The number is normalised before hashing, so "12a" and " 12A " give the same id.
std::string n_id(const std::string& number) { return "fdx-scene-n-" + fnv1a_hex(normalize_scene_key(number)); }
// The bar keeps the two parts apart: ordinal 1 with heading "2A" hashes "1|2A", ordinal 12 with
// heading "A" hashes "12|A".
std::string o_id(std::uint64_t ordinal, const std::string& heading) {
  return "fdx-scene-o-" + fnv1a_hex(std::to_string(ordinal) + "|" + normalize_scene_key(heading));
}
// Hashed as it stands, without the normalisation that numbers and headings get.
std::string g_id(const std::string& id) { return "fdx-scene-g-" + fnv1a_hex(id); }

TEST(FdxSceneIds, PublishedForms) {
  // Written out as a literal because n_id would silently follow a change in the hash or the
  // normalisation.
  EXPECT_EQ(make_fdx_scene_candidate_id("anything", "12", 3), "fdx-scene-n-07f89407b4ba0c0a");
  EXPECT_EQ(make_fdx_scene_candidate_id("int.  house - day", std::nullopt, 1), "fdx-scene-o-cdc8f12b385e2e0c");
  // White space is trimmed and runs of it, tab and no-break space included, become one space. The
  // literal is split because the "e" would otherwise be read as part of the hex escape.
  EXPECT_EQ(normalize_scene_key("  int.\t house\xC2\xA0- stra\xC3\x9F"
                                "e "),
            "INT. HOUSE - STRASSE");
  EXPECT_EQ(make_fdx_scene_candidate_id("h", " \t", 2), o_id(2, "h"));  // a blank number counts as absent
  EXPECT_EQ(make_fdx_scene_guid_id(std::string("")), std::nullopt);
  EXPECT_EQ(make_fdx_scene_guid_id(std::string(" G ")), "fdx-scene-g-" + fnv1a_hex(" G "));  // used with its spaces
}

TEST(FdxSceneIds, Rules) {
  using Kind = FdxSceneIdentityKind;
  struct Case {
    const char* name;
    std::vector<FdxSceneIdInput> scenes;
    // Listed as main id, alternate id and kind. A scene whose number is shared still carries the
    // number id as alternate, unless it has a paragraph id of its own.
    std::vector<FdxSceneIdentity> ids;
  } cases[] = {
      {"empty", {}, {}},
      {"numbered scenes",
       {scene("A", "1", 1), scene("B", "2", 2)},
       {{n_id("1"), std::nullopt, Kind::Candidate}, {n_id("2"), std::nullopt, Kind::Candidate}}},
      {"unnumbered scenes",
       {scene("A", std::nullopt, 1), scene("A", std::nullopt, 2)},
       {{o_id(1, "A"), std::nullopt, Kind::Candidate}, {o_id(2, "A"), std::nullopt, Kind::Candidate}}},
      {"guid with a unique number keeps the number as alternate",
       {scene("A", "7", 1, "G")},
       {{g_id("G"), n_id("7"), Kind::Guid}}},
      {"colliding numbers after normalisation",
       {scene("A", "12a", 1), scene("B", " 12A ", 2)},
       {{n_id("12A"), n_id("12A"), Kind::CollidingNumber}, {o_id(2, "B"), n_id("12A"), Kind::CollidingNumber}}},
      {"guid scene beside a scene with the same number",
       {scene("A", "5", 1, "G"), scene("B", "5", 2)},
       {{g_id("G"), std::nullopt, Kind::Guid}, {o_id(2, "B"), n_id("5"), Kind::CollidingNumber}}},
      {"shared guid",
       {scene("A", "1", 1, "S"), scene("B", "2", 2, "S")},
       {{g_id("S"), n_id("1"), Kind::SharedGuid}, {g_id("S"), n_id("2"), Kind::SharedGuid}}},
      {"an empty paragraph id counts as absent",
       {scene("A", "1", 1, "")},
       {{n_id("1"), std::nullopt, Kind::Candidate}}},
  };
  // Whole lists are compared, so order counts. In the collision case "12a" and " 12A " both
  // normalise to "12A": the first scene keeps the number id, the second moves to its ordinal id,
  // and both are marked as colliding.
  for (const auto& c : cases) EXPECT_EQ(fdx_scene_unit_ids(c.scenes), c.ids) << c.name;
}

TEST(FdxSceneIds, FallbackOrder) {
  // Three scenes share a number: the first keeps the number id, the others fall back to their
  // ordinal ids.
  const auto ids = fdx_scene_unit_ids({scene("A", "1", 1), scene("A", "1", 2), scene("A", "1", 3)});
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(ids[0].id, n_id("1"));
  EXPECT_EQ(ids[1].id, o_id(2, "A"));
  EXPECT_EQ(ids[2].id, o_id(3, "A"));
  // When the ordinal id is taken as well (only possible with repeated ordinals in the input), the
  // ordinal is appended once more.
  const auto suffixed =
      fdx_scene_unit_ids({scene("B", std::nullopt, 2), scene("X", "9", 2), scene("B", std::nullopt, 2)});
  // Scene 0 already holds the id for ordinal 2 and heading "B", so the third scene gets "-2"
  // added. Its kind is CollidingNumber although it has no number.
  EXPECT_EQ(suffixed[2].id, o_id(2, "B") + "-2");
  EXPECT_EQ(suffixed[2].kind, FdxSceneIdentityKind::CollidingNumber);
}

TEST(FdxSceneIds, FromScenes) {
  FdxParseResult result;
  result.paragraphs = {para(K::SceneHeading, "INT. A", "1", "g"), para(K::SceneHeading, "INT. B")};
  const auto inputs = fdx_scene_id_inputs(build_fdx_scene_units(result));
  ASSERT_EQ(inputs.size(), 2u);
  EXPECT_EQ(inputs[1].ordinal, 2u);
  EXPECT_EQ(inputs[0].paragraph_id, "g");
  // The second scene has neither number nor paragraph id, so its id depends on the ordinal that
  // the grouping assigned.
  EXPECT_EQ(fdx_scene_unit_ids(inputs)[1].id, o_id(2, "INT. B"));
}

}  // namespace
}  // namespace qc::readers
