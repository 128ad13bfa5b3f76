// Binder diffs from real manifest text: the binder reader's tree, flattened by walk_binder_items,
// compared by diff_binder_snapshot, as the bundle watch does after a settled manifest save.
#include <gtest/gtest.h>

#include "common/digest.h"
#include "readers/binder_watch.h"
#include "readers/scrivener_binder.h"
#include "watch/binder_diff.h"

namespace qc::watch {
namespace {

// Titles go into the text unescaped, so they must not hold characters that XML reserves. An
// included item gets no compile element at all, which the reader has to take as yes; only No is
// written out.
std::string item(const std::string& uuid, const std::string& type, const std::string& title,
                 const std::string& children = "", bool compile = true) {
  std::string meta = compile ? "" : "<MetaData><IncludeInCompile>No</IncludeInCompile></MetaData>";
  std::string kids = children.empty() ? "" : "<Children>" + children + "</Children>";
  return "<BinderItem UUID=\"" + uuid + "\" Type=\"" + type + "\" Created=\"2024-01-01 10:00:00 +0100\"><Title>" +
         title + "</Title>" + meta + kids + "</BinderItem>";
}

std::string manifest(const std::string& binder) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ScrivenerProject Identifier=\"P\"><Binder>" + binder +
         "</Binder></ScrivenerProject>";
}

// The walk starts with an empty path and no section, so paths and sections come from the folders
// it passes through. A parse failure becomes the same code that the diff gives for binders it
// refuses.
BinderLoadResult load(const std::string& text) {
  auto read = readers::parse_scrivx_binder(text);
  if (!read.ok()) return binder_load_failure("corrupt_scrivx");
  std::vector<BinderWatchItem> out;
  readers::walk_binder_items(read.value().items, {}, BinderSection::None, out);
  return out;
}

// The defaults describe the project before an edit, and each field is one edit away from them.
struct Project {
  std::string ch1_title = "Chapter 1";
  bool ch2_compile = true;
  bool with_ch3 = false;
  bool with_ch1 = true;
  bool swap = false;
  bool note_in_trash = false;

  std::string text() const {
    std::string c1 = with_ch1 ? item("C1", "Text", ch1_title) : "";
    std::string c2 = item("C2", "Text", "Chapter 2", "", ch2_compile);
    std::string c3 = with_ch3 ? item("C3", "Text", "Chapter 3") : "";
    // The manifest holds no position numbers. Writing C2 before C1 is the whole edit, and the
    // positions follow from the order of the elements.
    std::string draft = swap ? c2 + c1 + c3 : c1 + c2 + c3;
    std::string note = item("N", "Text", "Note");
    return manifest(item("D", "DraftFolder", "Draft", draft) +
                    item("R", "ResearchFolder", "Research", note_in_trash ? "" : note) +
                    item("T", "TrashFolder", "Trash", note_in_trash ? note : ""));
  }
};

std::vector<std::string> changes_of(const BinderDiffOutcome& o) {
  std::vector<std::string> out;
  for (const auto& [uuid, kind] : o.changes) out.push_back(uuid + ":" + std::string(binder_change_kind_text(kind)));
  return out;
}

TEST(BinderManifestDiff, EachSaveGivesTheChangesOfItsEdit) {
  struct Case {
    const char* edit;
    Project after;
    std::vector<std::string> changes;
  };
  Project add, remove, rename, move, compile, trash;
  add.with_ch3 = true;
  remove.with_ch1 = false;
  rename.ch1_title = "Opening";
  move.swap = true;
  compile.ch2_compile = false;
  trash.note_in_trash = true;
  // Removing C1 makes C2 the first child of the draft, so it is reported as moved although its own
  // element is the same.
  const Case cases[] = {
      {"add", add, {"C3:added"}},
      {"remove", remove, {"C1:removed", "C2:moved"}},
      {"rename", rename, {"C1:renamed"}},
      {"move", move, {"C1:moved", "C2:moved"}},
      {"compile flag", compile, {"C2:compile_flag_changed"}},
      {"research note to the trash", trash, {"N:moved", "N:section_changed"}},
  };
  for (const auto& c : cases) {
    // Each case needs a memory of its own: with the one of the case before, the first load would
    // be a comparison and not the baseline.
    BinderWatchMemory memory;
    const std::string before = Project{}.text();
    ASSERT_EQ(apply_binder_load(memory, load(before), sha256_hex(before)).kind, BinderDiffOutcome::Kind::Baseline);
    const std::string after = c.after.text();
    auto o = apply_binder_load(memory, load(after), sha256_hex(after));
    EXPECT_EQ(o.kind, BinderDiffOutcome::Kind::Changed) << c.edit;
    EXPECT_EQ(changes_of(o), c.changes) << c.edit;
    EXPECT_EQ(memory.last_manifest_hash, sha256_hex(after)) << c.edit;
  }
}

TEST(BinderManifestDiff, UnparsableManifestKeepsTheLastGoodBinder) {
  BinderWatchMemory memory;
  const std::string good = Project{}.text();
  apply_binder_load(memory, load(good), sha256_hex(good));
  // Half the text lacks the closing tags, so it is not well-formed XML and the parse fails.
  const std::string broken = good.substr(0, good.size() / 2);
  auto o = apply_binder_load(memory, load(broken), sha256_hex(broken));
  EXPECT_EQ(o.kind, BinderDiffOutcome::Kind::Failed);
  EXPECT_EQ(o.code, "corrupt_scrivx");
  EXPECT_EQ(memory.last_manifest_hash, sha256_hex(good));
  Project renamed;
  renamed.ch1_title = "Opening";
  // One rename is all that differs from the last good manifest, which shows that the broken one
  // left no trace in the memory.
  auto next = apply_binder_load(memory, load(renamed.text()), sha256_hex(renamed.text()));
  EXPECT_EQ(changes_of(next), std::vector<std::string>{"C1:renamed"});
}

}  // namespace
}  // namespace qc::watch
