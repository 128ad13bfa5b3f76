/*
 * Checks how a start finds out how the run before it ended, from two marker files: one left by a
 * crash and one that stays behind when a run does not reach its exit step. The PreviousRun fixture
 * keeps both in a temporary folder and passes them with a process id and the app state to
 * read_previous_run_outcome. A crash marker takes precedence, and is deleted once its record is in
 * the store; the session marker is then judged by comparing its content with the current id. Tests
 * that need the record open the store first, because the fixture starts without one. The remaining
 * tests call the line normaliser, the old log's removal and the JSON form directly.
 */
#include "diagnostics/session.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/state.h"
#include "diagnostics/diagnostics_support.h"
#include "store/journals.h"
#include "store/metadata_db.h"
#include "store/setup.h"

namespace qc::diagnostics {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

class PreviousRun : public ::testing::Test {
 protected:
  // Returns void because ASSERT_TRUE needs that. A failed assertion leaves only this helper, and
  // the calling test goes on.
  void open_store() {
    auto db = store::open_store_for_setup(folder_.path());
    ASSERT_TRUE(db.has_value());
    *state_.db.lock() = std::make_shared<store::MetadataDb>(std::move(*db));
  }
  // A failed query and an empty result both come back as nullopt, so a test that expects no row
  // cannot tell them apart.
  std::optional<store::CrashEventRow> newest_crash() {
    auto db = lock_store(state_);
    auto row = store::newest_unacknowledged_crash(db->db(), 0);
    return row ? *row : std::nullopt;
  }
  // The pid stands for the current run: a session marker with the same text belongs to this run,
  // another text to an earlier one.
  Result<std::optional<CrashRecord>> evaluate(const std::string& pid = "4242") {
    return read_previous_run_outcome(crash(), session(), pid, state_);
  }
  fs::path crash() const { return folder_.path() / "crash_marker"; }
  fs::path session() const { return folder_.path() / "session_open"; }

  // Declared before state_, so it is destroyed after it: the state gives up its store before the
  // folder object goes.
  TempFolder folder_;
  AppState state_;
};

TEST_F(PreviousRun, NoMarkersAnswersNullAndOpensTheSession) {
  open_store();
  auto outcome = evaluate();
  ASSERT_TRUE(outcome.ok());
  EXPECT_FALSE(outcome->has_value());
  // The evaluation itself leaves the marker for this run, readable and writable by the owner only.
  EXPECT_EQ(testing::read_file(session()), "4242");
  EXPECT_EQ(testing::mode_of(session()), 0600u);
  EXPECT_FALSE(newest_crash());
}

TEST_F(PreviousRun, SessionMarkerDecidesAnAbnormalExit) {
  struct Case {
    std::string content;
    bool abnormal;
  };
  const Case cases[] = {
      {"4242", false},     // this run's own id: the main window reloaded
      {" 4242\n", false},  // trimmed on both sides
      {"17", true},        // another run never reached its exit step
      {"", true},          // an empty marker counts as another id
  };
  open_store();
  for (const auto& c : cases) {
    // Each round overwrites the marker, since the evaluation before it may have left this run's id
    // there.
    testing::write_file(session(), c.content);
    auto outcome = evaluate();
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(outcome->has_value(), c.abnormal) << "'" << c.content << "'";
    if (c.abnormal) {
      EXPECT_EQ(**outcome, abnormal_exit_outcome());
    }
  }
  const auto row = newest_crash();
  ASSERT_TRUE(row);
  EXPECT_EQ(row->kind, "abnormal_exit");
  EXPECT_EQ(row->digest, "0000000000000000");
}

TEST_F(PreviousRun, CrashMarkerWinsAndIsConsumedOnceRecorded) {
  open_store();
  testing::write_file(session(), "17");
  // The first line holds kind, location, version and digest, separated by tabs. The line after it
  // is ignored, and the upper-case digest comes back in lower case. The session marker "17" alone
  // would mean an abnormal exit, so the answer also shows which marker wins.
  testing::write_file(crash(), "unwrap_none\tnotice:42\t0.1.24\tBA7816BF8F01CFEA\nsecond line\n");
  auto outcome = evaluate();
  ASSERT_TRUE(outcome.ok());
  ASSERT_TRUE(outcome->has_value());
  EXPECT_EQ(**outcome, (CrashRecord{"unwrap_none", "notice:42", "0.1.24", "ba7816bf8f01cfea"}));
  // The digest is kept for the store and does not appear in the answer.
  EXPECT_EQ(previous_run_outcome_json(answered_outcome(*outcome)).dump(),
            R"({"kind":"unwrap_none","location":"notice:42","app_version":"0.1.24"})");
  EXPECT_FALSE(fs::exists(crash()));
  EXPECT_EQ(newest_crash()->digest, "ba7816bf8f01cfea");
  // Consumed: the next evaluation of the same run has nothing to say.
  outcome = evaluate();
  EXPECT_FALSE(outcome->has_value());
}

// The marker may go only after its record has been stored. The first evaluation therefore answers
// the crash but leaves the file, and the second, with a store open, records the same crash and
// removes it.
TEST_F(PreviousRun, WithoutAStoreTheMarkerStaysForALaterStart) {
  testing::write_file(crash(), "other\tunknown\t0.1.24\t0000000000000001\n");
  auto outcome = evaluate();
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ((*outcome)->kind, "other");
  EXPECT_TRUE(fs::exists(crash()));

  open_store();
  outcome = evaluate();
  EXPECT_EQ((*outcome)->digest, "0000000000000001");
  EXPECT_FALSE(fs::exists(crash()));
  EXPECT_TRUE(newest_crash());
}

TEST_F(PreviousRun, BlankFirstLineIsNoCrash) {
  // Only the first line counts, so the well-formed second line is not taken as a crash. With
  // nothing to record, the marker is removed even though no store is open.
  testing::write_file(crash(), "  \nindex_out_of_bounds\tx:1\t0.1.24\t0000000000000000\n");
  auto outcome = evaluate();
  EXPECT_FALSE(outcome->has_value());
  EXPECT_FALSE(fs::exists(crash()));
}

TEST_F(PreviousRun, SessionMarkerFailureIsTheAnswer) {
  // The entry inside keeps the folder from being removed as an empty one too.
  fs::create_directories(session() / "inside");  // a folder cannot be removed as a file
  auto outcome = evaluate();
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().rfind("cannot clear session marker: ", 0), 0u) << outcome.error();
}

TEST(CrashMarkerLine, EveryFieldIsNormalised) {
  struct Case {
    std::string line;
    CrashRecord record;
  };
  const std::string z = "0000000000000000";
  // Each field is judged alone, and a bad or absent one falls back without spoiling the others:
  // kind to "other", location and version to "unknown", digest to sixteen zeros. The location
  // limit lies between the two long cases: 61 letters plus ":12" make 64 bytes and pass, 62 make
  // 65 and do not.
  const Case cases[] = {
      {"borrow_error\tcell.cpp:9\t0.1.24+b_1\tabcdef0123456789",
       {"borrow_error", "cell.cpp:9", "0.1.24+b_1", "abcdef0123456789"}},
      {"exploded\tx:1\tv\t" + z, {"other", "x:1", "v", z}},
      {"unwrap_err", {"unwrap_err", "unknown", "unknown", z}},
      {"other\ta:b:1\tv\t" + z, {"other", "unknown", "v", z}},
      {"other\ta:\tv\t" + z, {"other", "unknown", "v", z}},
      {"other\ta/b:1\tv\t" + z, {"other", "unknown", "v", z}},
      {"other\t:1\tv\t" + z, {"other", "unknown", "v", z}},
      {"other\t" + std::string(62, 'a') + ":12\tv\t" + z, {"other", "unknown", "v", z}},  // 65 bytes
      {"other\t" + std::string(61, 'a') + ":12\tv\t" + z, {"other", std::string(61, 'a') + ":12", "v", z}},
      {"other\tx:1\t" + std::string(33, 'v') + "\t" + z, {"other", "x:1", "unknown", z}},
      {"other\tx:1\tv 1\t" + z, {"other", "x:1", "unknown", z}},
      {"other\tx:1\tv\tABCDEF012345678", {"other", "x:1", "v", z}},  // 15 digits
      {"other\tx:1\tv\tabcdef012345678g", {"other", "x:1", "v", z}},
      {"other\tx:1\tv\t" + z + "\textra", {"other", "x:1", "v", z}},
  };
  for (const auto& c : cases) EXPECT_EQ(normalise_crash_marker_line(c.line), c.record) << c.line;
}

TEST(LegacyCrashLog, RemovedQuietly) {
  TempFolder folder;
  testing::write_file(folder.path() / "crash.log", "old");
  remove_legacy_crash_log(folder.path());
  EXPECT_FALSE(fs::exists(folder.path() / "crash.log"));
  remove_legacy_crash_log(folder.path());  // nothing there: still quiet
}

// An empty damage text counts as no damage and leaves the answer null. A damage text without an
// outcome still needs an object to carry it, so the three outcome keys are written as null.
TEST(PreviousRunForm, WritesEveryKeyAndTheStoreDamageAfterThem) {
  const struct {
    Json json;
    const char* text;
  } cases[] = {
      {previous_run_outcome_json(std::nullopt), "null"},
      {previous_run_outcome_json(PreviousRunOutcome{"abnormal_exit", "unknown", "unknown"}),
       R"({"kind":"abnormal_exit","location":"unknown","app_version":"unknown"})"},
      {previous_run_outcome_json(std::nullopt, ""), "null"},
      {previous_run_outcome_json(std::nullopt, "emptied"),
       R"({"kind":null,"location":null,"app_version":null,"store_damage":"emptied"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.json.dump(), c.text);
}

}  // namespace
}  // namespace qc::diagnostics
