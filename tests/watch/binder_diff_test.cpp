/*
 * Pins how two flat lists of binder items are compared and when a newly loaded list is refused.
 * The diff tests hand the earlier snapshot to diff_binder_snapshot themselves and check both the
 * changes and the snapshot that comes back, which is the new list after a good load and the old
 * one after a refusal. The memory tests send one load after another through apply_binder_load.
 * There the snapshot, the manifest hash and the uuids of a refused shrink carry over from call to
 * call, so the order of the loads matters.
 */
#include "watch/binder_diff.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace qc::watch {
namespace {

using Kind = BinderDiffOutcome::Kind;
using Items = std::vector<BinderWatchItem>;

// Path, position and section are separate values and none is worked out from another. A test that
// moves an item into the trash has to set both its path and its section, and one that removes a
// sibling has to renumber the rest.
BinderWatchItem item(std::string uuid, std::string title, std::vector<std::string> path = {},
                     std::uint64_t position = 0, bool compile = true, BinderSection section = BinderSection::None) {
  return BinderWatchItem{std::move(uuid), std::move(title), "Text", std::move(path), position, compile, section};
}

// A small project: Draft (two chapters), Research (one note), Trash (empty).
Items project() {
  // The edits below address these items by index: 0 is the draft folder, 1 and 2 its chapters, 4
  // the note. An item put in front of them would make those edits hit the wrong one.
  return {
      item("D", "Draft", {}, 0, true, BinderSection::None),
      item("C1", "Chapter 1", {"Draft"}, 0),
      item("C2", "Chapter 2", {"Draft"}, 1),
      item("R", "Research", {}, 1, true, BinderSection::Research),
      item("N", "Note", {"Research"}, 0, true, BinderSection::Research),
      item("T", "Trash", {}, 2, true, BinderSection::Trash),
  };
}

std::vector<std::pair<std::string, std::string>> texts(const BinderChangeList& changes) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [uuid, kind] : changes) out.emplace_back(uuid, binder_change_kind_text(kind));
  return out;
}

BinderDiff diff(const Items& before, Items after) { return diff_binder_snapshot(before, std::move(after)); }

TEST(DiffBinderSnapshot, FirstLoadIsTheBaseline) {
  // No snapshot differs from an empty one. Here nothing is reported as added, while the same list
  // compared with an empty list would give an added change for each item.
  auto d = diff_binder_snapshot(std::nullopt, project());
  EXPECT_EQ(d.outcome.kind, Kind::Baseline);
  EXPECT_TRUE(d.outcome.changes.empty());
  ASSERT_TRUE(d.snapshot);
  EXPECT_EQ(*d.snapshot, project());
}

TEST(DiffBinderSnapshot, EachEditGivesItsChanges) {
  struct Case {
    const char* edit;
    std::function<void(Items&)> apply;
    std::vector<std::pair<std::string, std::string>> expected;
  } cases[] = {
      {"nothing", [](Items&) {}, {}},
      {"add a chapter",
       [](Items& b) { b.insert(b.begin() + 3, item("C3", "Chapter 3", {"Draft"}, 2)); },
       {{"C3", "added"}}},
      {"remove a chapter: the later sibling moves up",
       [](Items& b) {
         // After the erase C2 sits at index 1, so the next line renumbers C2. Its position goes
         // from 1 to 0, which is reported as a move.
         b.erase(b.begin() + 1);
         b[1].position = 0;
       },
       {{"C1", "removed"}, {"C2", "moved"}}},
      {"rename a chapter", [](Items& b) { b[1].title = "Opening"; }, {{"C1", "renamed"}}},
      {"rename a folder: its children move",
       [](Items& b) {
         // A path is made of folder titles, so a renamed folder changes the path of what it holds.
         // The children count as moved although they stay in the same folder.
         b[0].title = "Manuscript";
         b[1].path = {"Manuscript"};
         b[2].path = {"Manuscript"};
       },
       {{"C1", "moved"}, {"C2", "moved"}, {"D", "renamed"}}},
      {"swap two chapters",
       [](Items& b) {
         // The two items keep their places in the list and only their position values change, so
         // it is the value that counts as a move.
         b[1].position = 1;
         b[2].position = 0;
       },
       {{"C1", "moved"}, {"C2", "moved"}}},
      {"compile flag", [](Items& b) { b[2].include_in_compile = false; }, {{"C2", "compile_flag_changed"}}},
      {"research note into the trash",
       [](Items& b) {
         // Path and section both differ, which gives two changes for one uuid. A path change alone
         // would be only the move.
         b[4].path = {"Trash"};
         b[4].section = BinderSection::Trash;
       },
       {{"N", "moved"}, {"N", "section_changed"}}},
      {"item type is not compared", [](Items& b) { b[1].item_type = "Folder"; }, {}},
      {"one item, every kind in kind order",
       [](Items& b) {
         b[1].title = "X";
         b[1].position = 5;
         b[1].include_in_compile = false;
         b[1].section = BinderSection::Research;
       },
       {{"C1", "renamed"}, {"C1", "moved"}, {"C1", "compile_flag_changed"}, {"C1", "section_changed"}}},
  };
  for (const auto& c : cases) {
    Items after = project();
    c.apply(after);
    auto d = diff(project(), after);
    EXPECT_EQ(texts(d.outcome.changes), c.expected) << c.edit;
    EXPECT_EQ(d.outcome.kind, c.expected.empty() ? Kind::Unchanged : Kind::Changed) << c.edit;
    ASSERT_TRUE(d.snapshot) << c.edit;
    EXPECT_EQ(*d.snapshot, after) << c.edit << ": the new binder becomes the snapshot";
  }
}

TEST(DiffBinderSnapshot, ChangesSortByUuidBytesThenKind) {
  // B goes from position 0 to 7 and is moved, A is new, and AB is the same in both lists and gives
  // nothing.
  Items before = {item("B", "b"), item("AB", "ab", {}, 1)};
  Items after = {item("B", "b", {}, 7), item("AB", "ab", {}, 1), item("A", "a", {}, 2)};
  auto d = diff(before, after);
  EXPECT_EQ(texts(d.outcome.changes),
            (std::vector<std::pair<std::string, std::string>>{{"A", "added"}, {"B", "moved"}}));
  // Byte order: upper-case before lower-case, and a prefix before the longer text.
  auto d2 = diff({}, {item("b", "x"), item("B", "x", {}, 1), item("Ba", "x", {}, 2)});
  EXPECT_EQ(texts(d2.outcome.changes),
            (std::vector<std::pair<std::string, std::string>>{{"B", "added"}, {"Ba", "added"}, {"b", "added"}}));
}

TEST(DiffBinderSnapshot, UnbelievableBindersKeepTheLastGoodOne) {
  Items ten;
  for (int i = 0; i < 10; ++i) ten.push_back(item("U" + std::to_string(i), "t", {}, i));
  // Of ten stored items, five are still compared and four are refused, which brackets the shrink
  // limit at half.
  Items five(ten.begin(), ten.begin() + 5), four(ten.begin(), ten.begin() + 4);
  // With eleven items this list has not shrunk, so only the repeated U3 can be the reason for
  // refusing it.
  Items dup = ten;
  dup.push_back(item("U3", "again", {}, 10));
  struct Case {
    const char* what;
    std::optional<Items> snapshot;
    BinderLoadResult load;
    Kind kind;
    std::string code;
  } cases[] = {
      {"five after ten: compared", ten, five, Kind::Changed, ""},
      {"four after ten: refused", ten, four, Kind::Failed, "corrupt_scrivx"},
      {"empty after non-empty", ten, Items{}, Kind::Failed, "corrupt_scrivx"},
      {"empty after empty", Items{}, Items{}, Kind::Unchanged, ""},
      {"duplicate uuid", ten, dup, Kind::Failed, "corrupt_scrivx"},
      {"duplicate uuid on the first load", std::nullopt, dup, Kind::Failed, "corrupt_scrivx"},
      {"load failure passes its code", ten, binder_load_failure("permission_denied"), Kind::Failed,
       "permission_denied"},
      {"load failure before any snapshot", std::nullopt, binder_load_failure("multiple_scrivx"), Kind::Failed,
       "multiple_scrivx"},
  };
  for (auto& c : cases) {
    auto before = c.snapshot;
    auto d = diff_binder_snapshot(c.snapshot, c.load);
    EXPECT_EQ(d.outcome.kind, c.kind) << c.what;
    EXPECT_EQ(d.outcome.code, c.code) << c.what;
    if (c.kind == Kind::Failed) {
      // This holds without a snapshot too: a first load that fails leaves it unset, so the next
      // good load can still become the baseline.
      EXPECT_EQ(d.snapshot, before) << c.what << ": snapshot kept";
    }
  }
}

TEST(BinderChangeRecords, KindTextsInOrder) {
  // There is one record for each change, not for each item, so A appears twice.
  auto records = binder_change_records({{"A", BinderChangeKind::Added},
                                        {"A", BinderChangeKind::Removed},
                                        {"B", BinderChangeKind::Renamed},
                                        {"C", BinderChangeKind::Moved},
                                        {"D", BinderChangeKind::CompileFlagChanged},
                                        {"E", BinderChangeKind::SectionChanged}});
  std::vector<std::string> got;
  for (const auto& r : records) got.push_back(r.uuid + ":" + r.change);
  EXPECT_EQ(got, (std::vector<std::string>{"A:added", "A:removed", "B:renamed", "C:moved", "D:compile_flag_changed",
                                           "E:section_changed"}));
}

class BinderWatchMemoryTest : public ::testing::Test {
 protected:
  BinderWatchMemory memory;
  Items big() {
    // Six project items and twenty in the trash make 26. Dropping back to the six leaves less than
    // half, which is what sets off the shrink refusal in the tests below.
    Items out = project();
    for (int i = 0; i < 20; ++i)
      out.push_back(item("X" + std::to_string(i), "deleted scene", {"Trash"}, i, true, BinderSection::Trash));
    return out;
  }
};

TEST_F(BinderWatchMemoryTest, ManifestHashFollowsGoodLoadsOnly) {
  EXPECT_EQ(apply_binder_load(memory, project(), "m1").kind, Kind::Baseline);
  EXPECT_EQ(memory.last_manifest_hash, "m1");
  // Hash and snapshot stay a pair. This load gave no items, so m2 is not kept and the memory goes
  // on describing the binder of m1.
  EXPECT_EQ(apply_binder_load(memory, binder_load_failure("corrupt_scrivx"), "m2").kind, Kind::Failed);
  EXPECT_EQ(memory.last_manifest_hash, "m1");
  EXPECT_EQ(*memory.snapshot, project());
  Items renamed = project();
  renamed[1].title = "Opening";
  auto o = apply_binder_load(memory, renamed, "m3");
  EXPECT_EQ(o.kind, Kind::Changed);
  EXPECT_EQ(memory.last_manifest_hash, "m3");
}

TEST_F(BinderWatchMemoryTest, ShrinkIsRefusedOnceThenAcceptedWhenTheNextLoadHasTheSameItems) {
  apply_binder_load(memory, big(), "before");
  // The Trash is emptied: 6 items after 26.
  auto first = apply_binder_load(memory, project(), "emptied");
  EXPECT_EQ(first.kind, Kind::Failed);
  EXPECT_EQ(first.code, "corrupt_scrivx");
  // The flag tells this refusal from a manifest that could not be read, which has the same code.
  EXPECT_TRUE(first.shrink);
  EXPECT_EQ(memory.snapshot->size(), 26u);
  EXPECT_EQ(memory.last_manifest_hash, "before");
  // The next settled load has other bytes (each save rewrites the manifest) but the same items,
  // in another order and with another title: the smaller binder is real.
  Items again = project();
  // Only the set of uuids has to match the refused load. After the reverse the item at index 0 is
  // the trash folder, so it is the one retitled.
  std::reverse(again.begin(), again.end());
  again[0].title = "Retitled";
  auto second = apply_binder_load(memory, again, "emptied, saved again");
  EXPECT_EQ(second.kind, Kind::Changed);
  // The retitled folder is among the changes as well, so the removals are counted by kind: 26
  // items less the 6 that stay.
  std::size_t removed = 0;
  for (const auto& [uuid, kind] : second.changes) removed += kind == BinderChangeKind::Removed;
  EXPECT_EQ(removed, 20u);
  EXPECT_EQ(*memory.snapshot, again);
  EXPECT_EQ(memory.last_manifest_hash, "emptied, saved again");
  EXPECT_FALSE(memory.refused_shrink_uuids);
  // Later saves are compared with the new snapshot, not refused.
  Items renamed = again;
  renamed[1].title = "Two";
  auto later = apply_binder_load(memory, renamed, "later");
  EXPECT_EQ(later.kind, Kind::Changed);
  // Against the old 26 items this load would again be a shrink. One change shows that the six-item
  // binder is now the base.
  EXPECT_EQ(later.changes.size(), 1u);
}

TEST_F(BinderWatchMemoryTest, ShrinkWithOtherItemsEachTimeStaysRefused) {
  apply_binder_load(memory, big(), "before");
  EXPECT_EQ(apply_binder_load(memory, project(), "glitch-1").kind, Kind::Failed);
  Items fewer = project();
  // Without the trash folder five items are left, another set than the six refused just before, so
  // the second shrink does not confirm the first.
  fewer.pop_back();
  EXPECT_EQ(apply_binder_load(memory, fewer, "glitch-2").kind, Kind::Failed);
  EXPECT_EQ(apply_binder_load(memory, binder_load_failure("corrupt_scrivx"), "broken").kind, Kind::Failed);
  EXPECT_EQ(memory.snapshot->size(), 26u);
  // A good save after a refused shrink is diffed against the last good binder.
  Items good = big();
  good[1].title = "Opening";
  auto o = apply_binder_load(memory, good, "good");
  EXPECT_EQ(texts(o.changes), (std::vector<std::pair<std::string, std::string>>{{"C1", "renamed"}}));
  // A good load drops the remembered uuids, so a later shrink needs two matching loads of its own.
  EXPECT_FALSE(memory.refused_shrink_uuids);
}

TEST_F(BinderWatchMemoryTest, EmptyBinderIsNeverAcceptedEvenWhenStable) {
  apply_binder_load(memory, project(), "m1");
  EXPECT_EQ(apply_binder_load(memory, Items{}, "empty").kind, Kind::Failed);
  // Two equal loads in a row would confirm a smaller binder, but an empty one is refused however
  // often it comes.
  EXPECT_EQ(apply_binder_load(memory, Items{}, "empty").kind, Kind::Failed);
  EXPECT_EQ(*memory.snapshot, project());
}

}  // namespace
}  // namespace qc::watch
