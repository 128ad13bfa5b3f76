/*
 * Checks what the watches tell the outside: the JSON text of each payload, the timestamp text, and
 * the rules for sending problem reports and counted signals. Payloads are compared as dumped text
 * where key order matters and by key elsewhere. The signal tests share a fixture whose counters
 * and fake clock live through several flushes, so a later flush depends on the time the earlier
 * one stored in the counters. No test waits in real time.
 */
#include "watch/events.h"

#include <gtest/gtest.h>

#include "testing/fake_file_system.h"

namespace qc::watch {
namespace {

using qc::testing::FakeClock;
using qc::testing::RecordingEventSink;

using namespace std::chrono_literals;

// The C++ literal "C:\\Novels" holds one backslash, while the raw string holds two characters: the
// JSON escape for that one.
TEST(PayloadJson, WatcherErrorIsCompactWithKeysInOrderAndEscapedBackslashes) {
  Json j = payload_json(
      WatcherErrorPayload{"C:\\Novels\\Book.scriv", "corrupt_scrivx", "the .scrivx manifest could not be parsed", 3});
  EXPECT_EQ(j.dump(), R"({"path":"C:\\Novels\\Book.scriv","code":"corrupt_scrivx",)"
                      R"("message":"the .scrivx manifest could not be parsed","transition_epoch":3})");
}

// An empty list must be written as [] and not as null, so a receiver can loop over it without a
// special case. The last count is 2^53 + 1; passed through a double it would come out as
// 9007199254740992.
TEST(PayloadJson, EveryRecordKeepsItsKeyOrderAndEmptyListsStayArrays) {
  EXPECT_EQ(payload_json(ScrivenerChangesPayload{"/b", {}, "h", "5s", 1}).dump(),
            R"({"bundle_path":"/b","changed_uuids":[],"content_hash":"h","timestamp":"5s","transition_epoch":1})");
  EXPECT_EQ(
      payload_json(BinderChangedPayload{"/b", {{"A", "added"}}, "h", "5s", 2}).dump(),
      R"({"bundle_path":"/b","changes":[{"uuid":"A","change":"added"}],"content_hash":"h","timestamp":"5s","transition_epoch":2})");
  EXPECT_EQ(payload_json(BinderChangedPayload{"/b", {}, "h", "5s", 2}).dump(),
            R"({"bundle_path":"/b","changes":[],"content_hash":"h","timestamp":"5s","transition_epoch":2})");
  EXPECT_EQ(payload_json(SourcePresencePayload{"/p", "7s", 0}).dump(),
            R"({"path":"/p","timestamp":"7s","transition_epoch":0})");
  EXPECT_EQ(payload_json(FdxChangesPayload{"/s.fdx", "h", "7s", 4}).dump(),
            R"({"file_path":"/s.fdx","content_hash":"h","timestamp":"7s","transition_epoch":4})");
  // Counts past 2^53 stay exact integers.
  EXPECT_EQ(payload_json(WatcherSignalPayload{"duplicate_event", 9007199254740993ULL, "/p", 5}).dump(),
            R"({"kind":"duplicate_event","count":9007199254740993,"path":"/p","transition_epoch":5})");
}

TEST(PayloadJson, TextOutsideAsciiIsUtf8AndInvalidBytesNeverThrow) {
  Json j = payload_json(SourcePresencePayload{"/home/é/Roman", "1s", 0});
  EXPECT_EQ(j.dump(), "{\"path\":\"/home/\xC3\xA9/Roman\",\"timestamp\":\"1s\",\"transition_epoch\":0}");
  // The literal is split because "b" is a hex digit and would otherwise be taken into the \xFF
  // escape.
  Json bad =
      payload_json(SourcePresencePayload{"/a\xFF"
                                         "b",
                                         "1s", 0});
  // dump() throws on a string that is not UTF-8, so payload_json must already have replaced the
  // byte FF, which never occurs in UTF-8, with U+FFFD (EF BF BD).
  EXPECT_NO_THROW(bad.dump());
  EXPECT_EQ(bad["path"],
            "/a\xEF\xBF\xBD"
            "b");
}

TEST(EventTimestamp, WholeSecondsWithSuffixAndZeroBefore1970) {
  // Fractions are cut off, not rounded: 999 ms past a second keeps that second. Times before 1970
  // give "0s" however far back they lie, half a second or a year.
  struct Case {
    WallTime at;
    const char* text;
  } cases[] = {
      {WallTime(1'765'700'000s), "1765700000s"},
      {WallTime(1'765'700'000s + 999ms), "1765700000s"},
      {WallTime(0s), "0s"},
      {WallTime(-1s), "0s"},
      {WallTime(-500ms), "0s"},
      {WallTime(-86400s * 365), "0s"},
  };
  for (const auto& c : cases) EXPECT_EQ(event_timestamp(c.at), c.text);
}

TEST(ReportCloudConflicts, ReportsEachInOrderAndEmptiesTheList) {
  RecordingEventSink sink;
  std::vector<fs::path> conflicts = {"/d/content (1).rtf", "/d/x/content 2.rtf"};
  report_cloud_conflicts(sink, conflicts, 7);
  // The list is emptied by the call, so a caller that keeps it does not report the same duplicates
  // again on its next pass.
  EXPECT_TRUE(conflicts.empty());
  auto records = sink.records();
  ASSERT_EQ(records.size(), 2u);
  for (const auto& r : records) {
    EXPECT_EQ(r.event, "watcher:error");
    EXPECT_EQ(r.payload["code"], "cloud_conflict");
    EXPECT_EQ(r.payload["message"],
              "a cloud service produced a conflicting duplicate of a watched file; the duplicate is "
              "skipped");
    EXPECT_EQ(r.payload["transition_epoch"], 7);
  }
  EXPECT_EQ(records[0].payload["path"], "/d/content (1).rtf");
  EXPECT_EQ(records[1].payload["path"], "/d/x/content 2.rtf");
}

// The byte FF makes the folder's name unreadable as text. The report then carries an empty path
// and the code "unsupported_path" in place of "cloud_conflict", though the file was found as a
// conflict.
TEST(ReportCloudConflicts, PathThatIsNotTextIsReportedWithoutItsName) {
  RecordingEventSink sink;
  std::vector<fs::path> conflicts = {fs::path("/d/\xFF/content (1).rtf")};
  report_cloud_conflicts(sink, conflicts, 1);
  ASSERT_EQ(sink.size(), 1u);
  auto r = sink.records()[0];
  EXPECT_EQ(r.payload["path"], "");
  EXPECT_EQ(r.payload["code"], "unsupported_path");
  EXPECT_EQ(r.payload["message"], "a file path could not be read as text, so it is not being watched");
}

// Stands for one watch: the counters, with the flush time inside them, carry over from one flush
// to the next as they would between passes.
class SignalFlush : public ::testing::Test {
 protected:
  FakeClock clock;
  RecordingEventSink sink;
  WatchSignalCounters counters;
  fs::path watched{"/novels/Book.scriv"};

  void flush(std::uint64_t epoch = 3) { emit_watcher_signals(sink, watched, counters, clock.steady_now(), epoch); }
};

// `last_flush` holds no time until the first flush, so nothing has to be waited for. The flush
// sets the count back to zero and stores the current time.
TEST_F(SignalFlush, FirstCountsGoOutAtOnceOnePerKind) {
  counters.duplicate_event = 2;
  flush();
  auto records = sink.take();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].event, "watcher:signal");
  EXPECT_EQ(records[0].payload.dump(),
            R"({"kind":"duplicate_event","count":2,"path":"/novels/Book.scriv","transition_epoch":3})");
  EXPECT_EQ(counters.duplicate_event, 0u);
  EXPECT_EQ(counters.last_flush, clock.steady_now());
}

// The counters are filled in another order than the one expected, which shows that the order comes
// from the kinds and not from which was counted first.
TEST_F(SignalFlush, AllThreeKindsInKindOrder) {
  counters.source_unit_deleted = 1;
  counters.partial_write = 4;
  counters.duplicate_event = 5;
  flush();
  auto records = sink.take();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].payload["kind"], "partial_write");
  EXPECT_EQ(records[0].payload["count"], 4);
  EXPECT_EQ(records[1].payload["kind"], "duplicate_event");
  EXPECT_EQ(records[2].payload["kind"], "source_unit_deleted");
}

TEST_F(SignalFlush, AfterAFlushCountsWaitAMinuteAndGoOutSummed) {
  counters.duplicate_event = 1;
  flush();
  sink.clear();
  // A pass every 500 ms for a minute, with counts made 10 s after the flush.
  for (int pass = 1; pass <= 120; ++pass) {
    clock.advance(500ms);
    // Pass 20 is 20 x 500 ms = 10 s after the flush.
    if (pass == 20) counters.duplicate_event += 2;
    if (pass == 21) counters.partial_write += 1;
    if (pass == 22) counters.duplicate_event += 1;
    flush();
    // Pass 119 lies at 59.5 s and must stay silent; pass 120 lies at exactly 60 s and is already
    // due.
    if (pass < 120) {
      ASSERT_EQ(sink.size(), 0u) << "flushed early at pass " << pass;
    }
  }
  auto records = sink.take();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].payload["kind"], "partial_write");
  EXPECT_EQ(records[0].payload["count"], 1);
  EXPECT_EQ(records[1].payload["kind"], "duplicate_event");
  // The 2 from pass 20 and the 1 from pass 22 go out as one sum.
  EXPECT_EQ(records[1].payload["count"], 3);
}

TEST_F(SignalFlush, QuietSpellLeavesTheFlushTimeSoTheNextCountGoesOutAtOnce) {
  counters.duplicate_event = 1;
  flush();
  const auto first = *counters.last_flush;
  clock.advance(90s);
  flush();  // nothing counted: no event, flush time unchanged
  EXPECT_EQ(sink.size(), 1u);
  // Had the empty flush at 90 s moved the time, the count made at 90.5 s would wait until 150 s.
  EXPECT_EQ(counters.last_flush, first);
  clock.advance(500ms);
  counters.source_unit_deleted = 1;
  flush();
  EXPECT_EQ(sink.size(), 2u);
}

TEST_F(SignalFlush, ClockStepBackwardsOnlyDelays) {
  counters.duplicate_event = 1;
  flush();
  counters.last_flush = clock.steady_now() + 10s;  // the flush seems to lie in the future
  counters.duplicate_event = 1;
  // The stored flush time is 10 s ahead, so after these 30 s only 20 s have passed since it. The
  // next 40 s bring that to 60 s, and the count is due.
  clock.advance(30s);
  EXPECT_TRUE(take_due_watch_notices(counters, clock.steady_now()).empty());
  clock.advance(40s);
  EXPECT_EQ(take_due_watch_notices(counters, clock.steady_now()).size(), 1u);
}

TEST_F(SignalFlush, EpochIsTheOneGivenForEachFlush) {
  counters.partial_write = 1;
  flush(3);
  // More than the minute, so the second count is due and only the epoch differs. The counters hold
  // no epoch: a signal carries the one given when it is sent, not the one in force when it was
  // counted.
  clock.advance(61s);
  counters.partial_write = 1;
  flush(4);  // after a reassignment the caller passes the new epoch
  auto records = sink.take();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].payload["transition_epoch"], 3);
  EXPECT_EQ(records[1].payload["transition_epoch"], 4);
}

// Unlike a conflict's path, the watched path is kept and only the unreadable byte becomes U+FFFD,
// so the signal can still be matched to its watch.
TEST(WatcherSignalPath, NonUtf8WatchedPathIsWrittenLossily) {
  RecordingEventSink sink;
  WatchSignalCounters counters;
  counters.duplicate_event = 1;
  FakeClock clock;
  emit_watcher_signals(sink, fs::path("/n/\xFE.fdx"), counters, clock.steady_now(), 0);
  ASSERT_EQ(sink.size(), 1u);
  EXPECT_EQ(sink.records()[0].payload["path"], "/n/\xEF\xBF\xBD.fdx");
}

}  // namespace
}  // namespace qc::watch
