// Final Draft files written by other programs (../shared/corpus/fdx), read from where they lie;
// the tests skip when that folder is absent.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "kit/corpus.h"
#include "readers/fdx.h"
#include "readers/fdx_units.h"

namespace qc::readers {
namespace {

namespace fs = std::filesystem;

fs::path corpus_dir() { return qc::testing::corpus_path("fdx"); }

// What one corpus file must yield. dual counts paragraphs, not blocks, so one exchange between two
// speakers adds 4: two names and two speeches. notes counts script notes over all paragraphs of
// the file.
struct CorpusExpectation {
  std::string title;
  std::size_t paragraphs = 0;
  std::size_t scenes = 0;
  std::size_t dual = 0;
  std::size_t notes = 0;
  std::string json;  // the whole answer, for the small files
};

// Keyed by bare file name. The table is built on the first call and lives until the program ends,
// so the returned reference and iterators into it stay valid.
const std::map<std::string, CorpusExpectation>& expectations() {
  static const std::map<std::string, CorpusExpectation> table = {
      {"afterwriting__header_note.fdx",
       {"", 1, 1, 0, 1,
        R"({"title":"","paragraphs":[{"paragraph_type":{"type":"SceneHeading"},"text":"INT. SCENE HEADING - DAY",)"
        R"("script_notes":["Note in scene heading."]}],"parser_version":"3"})"}},
      {"afterwriting__note.fdx",
       {"", 1, 0, 0, 1,
        R"({"title":"","paragraphs":[{"paragraph_type":{"type":"Action"},"text":"Action. Action.",)"
        R"("script_notes":["Note in action. Note. Note. Note."]}],"parser_version":"3"})"}},
      {"afterwriting__synopsis.fdx",
       {"", 1, 1, 0, 0,
        R"({"title":"","paragraphs":[{"paragraph_type":{"type":"SceneHeading"},"text":"INT. SCENE HEADING - DAY"}],"parser_version":"3"})"}},
      // Its title page opens with a page-number header reading "."; the title is the page's own.
      {"screenjson__test.fdx", {"FARMLAND", 473, 29, 0, 12, ""}},
      // Two dual-dialogue blocks, each wrapped in an untyped paragraph.
      {"screenplain__Brick-and-Steel.fdx", {"", 87, 8, 4, 0, ""}},
      {"screenplain__dual-dialogue.fdx",
       {"", 4, 0, 4, 0,
        R"({"title":"","paragraphs":[{"paragraph_type":{"type":"Character"},"text":"GIRL","dual_dialogue":true},)"
        R"({"paragraph_type":{"type":"Dialogue"},"text":"Hey!","dual_dialogue":true},)"
        R"({"paragraph_type":{"type":"Character"},"text":"GUY","dual_dialogue":true},)"
        R"({"paragraph_type":{"type":"Dialogue"},"text":"Hello!","dual_dialogue":true}],"parser_version":"3"})"}},
      {"screenplain__extended-characters.fdx",
       {"", 1, 0, 0, 0,
        "{\"title\":\"\",\"paragraphs\":[{\"paragraph_type\":{\"type\":\"Action\"},\"text\":"
        "\"Hello\\n\xE3\x81\x93\xE3\x82\x93"
        "\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF\\n\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\\n\xE4\xBD\xA0\xE5\xA5"
        "\xBD\\n"
        "\xEC\x95\x88\xEB\x85\x95\xED\x95\x98\xEC\x84\xB8\xEC\x9A\x94\\n\xD8\xA3\xD9\x87\xD9\x84\xD8\xA7\"}],\"parser_"
        "version\":\"3\"}"}},
  };
  return table;
}

// Walks the folder rather than the table, so the order of the files does not matter and a file
// without an entry is still read. A file with an entry is checked as a parsed record, then through
// the scenes built from it and, if small, as exact JSON.
TEST(FdxCorpus, EveryFileReadsAsExpected) {
  QC_SKIP_WITHOUT_CORPUS(corpus_dir());
  std::size_t seen = 0;
  for (const auto& entry : fs::directory_iterator(corpus_dir())) {
    const std::string name = entry.path().filename().string();
    const auto result = read_fdx_file(entry.path());
    if (name == "screenplayparsers__sample.fdx") {
      // Not well-formed: its Content is "closed" by a second start tag.
      ASSERT_FALSE(result.ok()) << name;
      // rfind with start 0 can match only at the front, so this asks whether the message begins
      // with the prefix.
      EXPECT_EQ(result.error().rfind("XML parse error: ", 0), 0u) << result.error();
      ++seen;
      continue;
    }
    const auto it = expectations().find(name);
    if (it == expectations().end()) {
      // A file added later: it must read without error; its details get pinned when it is added.
      EXPECT_TRUE(result.ok()) << name << ": " << result.error();
      // Not counted in seen, so new files leave the final total unchanged.
      continue;
    }
    ++seen;
    const CorpusExpectation& want = it->second;
    ASSERT_TRUE(result.ok()) << name << ": " << result.error();
    const FdxParseResult& r = result.value();
    // Input that ends too early is still reported as a success, so ok() alone would not show it.
    EXPECT_FALSE(r.truncated) << name;
    EXPECT_EQ(r.title, want.title) << name;
    EXPECT_EQ(r.paragraphs.size(), want.paragraphs) << name;
    std::size_t dual = 0, notes = 0;
    for (const auto& p : r.paragraphs) {
      dual += p.dual_dialogue;
      notes += p.script_notes.size();
    }
    EXPECT_EQ(dual, want.dual) << name;
    EXPECT_EQ(notes, want.notes) << name;
    const FdxSceneList units = build_fdx_scene_units(r);
    EXPECT_EQ(units.scenes.size(), want.scenes) << name;
    // The ids are derived from the scene list and must match it in number: 29 scenes in
    // screenjson__test.fdx need 29 ids.
    EXPECT_EQ(fdx_scene_unit_ids(fdx_scene_id_inputs(units)).size(), want.scenes) << name;
    // An empty json means that the serialized answer is not compared.
    if (!want.json.empty()) {
      EXPECT_EQ(serialize_fdx_parse_result(r).value(), want.json) << name;
    }
  }
  // Seven table entries plus the malformed file make 8. A missing or renamed file lowers seen and
  // fails here, which the loop alone would not notice.
  EXPECT_EQ(seen, expectations().size() + 1);
}

TEST(FdxCorpus, DualDialogueStandsInItsPlace) {
  QC_SKIP_WITHOUT_CORPUS(corpus_dir());
  const auto result = read_fdx_file(corpus_dir() / "screenplain__Brick-and-Steel.fdx");
  ASSERT_TRUE(result.ok());
  const auto& ps = result->paragraphs;
  std::size_t first_dual = 0;
  while (first_dual < ps.size() && !ps[first_dual].dual_dialogue) ++first_dual;
  // If no paragraph is dual, first_dual equals the size and this stops the test before the
  // indexing below.
  ASSERT_LT(first_dual + 4, ps.size());
  for (std::size_t i = first_dual; i < first_dual + 4; ++i) EXPECT_TRUE(ps[i].dual_dialogue);
  EXPECT_EQ(ps[first_dual].paragraph_type.kind, FdxParagraphKind::Character);
  EXPECT_EQ(ps[first_dual + 1].paragraph_type.kind, FdxParagraphKind::Dialogue);
  // The flag must end with the block: the fifth paragraph is ordinary again.
  EXPECT_FALSE(ps[first_dual + 4].dual_dialogue);
  EXPECT_FALSE(ps[first_dual - 1].dual_dialogue);
}

}  // namespace
}  // namespace qc::readers
