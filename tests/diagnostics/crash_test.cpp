/*
 * Checks how a crash is reduced to one line of text and how a later launch turns that line into a
 * recorded outcome. The first tests call the classifying functions directly with tables of
 * messages and paths. The fixture tests run a probe program that dies or survives in a chosen way,
 * read the marker it left in a temporary data folder, then run the devtool on the same folder and
 * compare its answer and the crash table. The marker has to be read before that next start,
 * because recording the crash removes it.
 */
#include "diagnostics/crash.h"

#include <signal.h>
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <string>

#include "common/digest.h"
#include "diagnostics/build_info.h"
#include "diagnostics/diagnostics_support.h"
#include "kit/process.h"

namespace qc::diagnostics {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

TEST(ClassifyPanic, KindByTheFirstMatchingNeedle) {
  struct Case {
    std::string message;
    std::string kind;
  };
  // Matching ignores case, and the order of the needles decides when a message holds two.
  // "assertion failed: index out of bounds" gives index_out_of_bounds, so the bounds needles come
  // before the assertion one, and "overflow then divide by zero" shows overflow coming before
  // division. "a divisor of zero" lacks the words "by zero" and so falls through to other.
  const Case cases[] = {
      {"index out of bounds: the len is 3 but the index is 5", "index_out_of_bounds"},
      {"slice index starts at 4 but ends at 2", "index_out_of_bounds"},
      {"byte index 7 is out of range", "index_out_of_bounds"},
      {"range end index 9 out of range for slice of length 3", "index_out_of_bounds"},
      {"called `Option::unwrap()` on a `None` value", "unwrap_none"},
      {"CALLED ON A `NONE` VALUE", "unwrap_none"},
      {"called `Result::unwrap()` on an `Err` value: x", "unwrap_err"},
      {"attempt to add with overflow", "arithmetic_overflow"},
      {"attempt to divide by zero", "divide_by_zero"},
      {"attempt to calculate the remainder with a divisor of zero", "other"},
      {"attempt to take the remainder by zero", "divide_by_zero"},
      {"assertion `left == right` failed", "assertion_failed"},
      {"Assertion failed", "assertion_failed"},
      {"an assertion elsewhere", "other"},
      {"assertion failed: index out of bounds", "index_out_of_bounds"},
      {"overflow then divide by zero", "arithmetic_overflow"},
      {"cannot move state from Destroyed", "windowing_destroyed_state"},
      {"already borrowed: BorrowMutError", "borrow_error"},
      {"already mutably borrowed: BorrowError", "borrow_error"},
      {"Unknown panic", "other"},
      {"", "other"},
  };
  for (const auto& c : cases) EXPECT_EQ(crash_kind(c.message), c.kind) << c.message;
}

TEST(ClassifyPanic, LocationFromTheFileNameOnly) {
  struct Case {
    std::string file;
    std::uint32_t line;
    std::string location;
  };
  // Both slash kinds end a folder name. Spaces, brackets and non-ASCII bytes are dropped from what
  // follows, so "my file (2).cpp" becomes "myfile2.cpp", and the name is cut at 48 characters
  // before the line number is added. If no character is left, the result is plain "unknown"
  // without a line number.
  const Case cases[] = {
      {"src/desktop/notice", 42, "notice:42"},
      {"C:\\src\\notice.cpp", 7, "notice.cpp:7"},
      {"notice.cpp", 1, "notice.cpp:1"},
      {"/src/my file (2).cpp", 3, "myfile2.cpp:3"},
      {"/src/" + std::string(60, 'a'), 9, std::string(48, 'a') + ":9"},
      {"/src/", 9, "unknown"},
      {"", 9, "unknown"},
      {"/src/\xC3\xA9\xC3\xA9", 9, "unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(crash_location(c.file, c.line), c.location) << c.file;
}

TEST(ClassifyPanic, LineHoldsTheDigestNeverTheMessage) {
  // The last field is the first 16 hex digits of the message's SHA-256, and "abc" is the
  // standard's own test input. In the second call the empty file name gives "unknown", so the line
  // number 0 does not appear.
  EXPECT_EQ(classify_panic("abc", "x/notice", 42, "0.1.24"), "other\tnotice:42\t0.1.24\tba7816bf8f01cfea\n");
  EXPECT_EQ(classify_panic("Unknown panic", "", 0, "0.1.24"),
            "other\tunknown\t0.1.24\t" + sha256_hex("Unknown panic").substr(0, 16) + "\n");
}

// Each probe dies (or lives on) its own way; the marker it leaves and what the next start makes
// of it are what a user's next launch would see.
class CrashProbe : public ::testing::Test {
 protected:
  fs::path folder() const { return home_.path() / "com.quenbrix.companion"; }
  std::vector<std::pair<std::string, std::string>> env() const {
    return {{"XDG_DATA_HOME", home_.path().string()}, {"QUENBRIX_COMPANION_DEBUG_LOG", ""}};
  }
  testing::Finished probe(const std::string& mode, const std::string& arg) {
    return testing::run_child({QC_CRASH_PROBE, mode, arg}, env());
  }
  static std::string probe_line(const std::string& out) {
    const auto at = out.find("line ");
    return at == std::string::npos ? "" : out.substr(at + 5, out.find('\n', at) - at - 5);
  }
  std::string marker() const { return testing::read_file(folder() / kCrashMarkerName); }

  // The next start: the page takes the previous run's outcome.
  std::string next_start_outcome() {
    // Runs a whole devtool process with side effects: it records the marker's crash in the store
    // and removes the marker, so call it once per crash and after reading marker().
    return testing::run_child({testing::devtool_path(), "invoke", "take_previous_run_outcome"}, env()).out;
  }
  // The count stays -1 when the store cannot be opened or has no such table, which keeps a failure
  // apart from an empty table.
  int crash_rows() const {
    sqlite3* db = nullptr;
    int count = -1;
    if (sqlite3_open((folder() / "companion.sqlite3").c_str(), &db) == SQLITE_OK) {
      sqlite3_exec(
          db, "SELECT count(*) FROM crash_events",
          [](void* out, int, char** values, char**) {
            *static_cast<int*>(out) = std::atoi(values[0]);
            // A non-zero result would make sqlite3_exec stop and report an abort.
            return 0;
          },
          &count, nullptr);
    }
    // SQLite wants the handle closed even after a failed open, and closing a null handle does
    // nothing.
    sqlite3_close(db);
    return count;
  }

  TempFolder home_;
};

TEST_F(CrashProbe, EveryKindLeavesItsMarkerAndTheNextStartRecordsIt) {
  struct Case {
    std::string message;
    std::string kind;
  };
  const Case cases[] = {
      {"index out of bounds: the len is 1 but the index is 2", "index_out_of_bounds"},
      {"called `Option::unwrap()` on a `None` value", "unwrap_none"},
      {"called `Result::unwrap()` on an `Err` value", "unwrap_err"},
      {"attempt to multiply with overflow", "arithmetic_overflow"},
      {"attempt to divide by zero", "divide_by_zero"},
      {"assertion failed: count > 0", "assertion_failed"},
      {"cannot move state from Destroyed", "windowing_destroyed_state"},
      {"already borrowed", "borrow_error"},
      {"mail jane@example.com", "other"},
  };
  // The rounds share one data folder, so the table grows by one row each time: 1 after the first
  // case, 9 after the last.
  int rows = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const auto run = probe("panic", c.message);
    EXPECT_EQ(run.signal, SIGABRT);
    // The probe prints the line it panics on, so edits that move that line do not break this test.
    const std::string location = "crash_probe.cpp:" + probe_line(run.out);
    const std::string digest = sha256_hex(c.message).substr(0, 16);
    EXPECT_EQ(marker(), c.kind + "\t" + location + "\t" + std::string(kAppVersion) + "\t" + digest + "\n");
    EXPECT_EQ(marker().find("jane"), std::string::npos);

    // The answer carries kind, location and version but leaves out the digest.
    EXPECT_EQ(next_start_outcome(), "ok {\"kind\":\"" + c.kind + "\",\"location\":\"" + location +
                                        "\",\"app_version\":\"" + std::string(kAppVersion) + "\"}\n");
    EXPECT_EQ(crash_rows(), ++rows);
    EXPECT_FALSE(fs::exists(folder() / kCrashMarkerName));
  }
}

// A handler cannot run on the stack that has just been used up, and an alternate signal stack is
// set per thread, so the main thread, a second thread and a task are each tried.
TEST_F(CrashProbe, AStackOverflowOnAnyThreadLeavesTheMarker) {
  const std::string digest = sha256_hex("segmentation fault (SIGSEGV)").substr(0, 16);
  for (const std::string where : {"main", "thread", "task"}) {
    SCOPED_TRACE(where);
    // No next start takes the marker away between rounds, and each round expects the same line, so
    // a leftover would hide a marker that was not written.
    fs::remove(folder() / kCrashMarkerName);
    const auto run = probe("overflow", where);
    EXPECT_EQ(run.signal, SIGSEGV);
    EXPECT_EQ(marker(), "other\tunknown\t" + std::string(kAppVersion) + "\t" + digest + "\n");
  }
}

TEST_F(CrashProbe, SegmentationFaultWritesThePreparedMarker) {
  const auto run = probe("signal", "0");
  EXPECT_EQ(run.signal, SIGSEGV);
  const std::string digest = sha256_hex("segmentation fault (SIGSEGV)").substr(0, 16);
  EXPECT_EQ(marker(), "other\tunknown\t" + std::string(kAppVersion) + "\t" + digest + "\n");
  // The mask leaves out the set-user-ID, set-group-ID and sticky bits; what remains must be
  // exactly 0600.
  EXPECT_EQ(fs::status(folder() / kCrashMarkerName).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(next_start_outcome(),
            "ok {\"kind\":\"other\",\"location\":\"unknown\",\"app_version\":\"" + std::string(kAppVersion) + "\"}\n");
  EXPECT_EQ(crash_rows(), 1);
}

TEST_F(CrashProbe, AWorkerTaskPanicEndsOnlyThatTask) {
  const auto run = probe("worker", "index out of bounds: the len is 0 but the index is 0");
  EXPECT_EQ(run.exit_code, 0);
  const std::string location = "crash_probe.cpp:" + probe_line(run.out);
  const std::string outcome = "{\"kind\":\"index_out_of_bounds\",\"location\":\"" + location + "\",\"app_version\":\"" +
                              std::string(kAppVersion) + "\"}";
  // The process went on answering commands, and its own next evaluation already reports it.
  EXPECT_NE(run.out.find("ok " + outcome + "\n"), std::string::npos) << run.out;
  // It had no store, so the marker stayed for the next start with one to record it.
  EXPECT_TRUE(fs::exists(folder() / kCrashMarkerName));
  EXPECT_EQ(next_start_outcome(), "ok " + outcome + "\n");
  // The outcome was reported twice, but only the start that had a store added a row.
  EXPECT_EQ(crash_rows(), 1);
}

}  // namespace
}  // namespace qc::diagnostics
