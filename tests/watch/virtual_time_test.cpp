// The blocks put together the way a single-file watch uses them (2 s of quiet after the last
// event, 1.5 s of unchanged size and time, a pass every 500 ms), driven in virtual time: the
// timings the watch promises follow from the blocks, with no real sleeping.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "testing/fake_file_system.h"
#include "watch/document_state.h"
#include "watch/events.h"
#include "watch/retry.h"
#include "watch/settle.h"

namespace qc::watch {
namespace {

using qc::testing::FakeClock;
using qc::testing::FakeFileSystem;
using qc::testing::FsOp;
using qc::testing::RecordingEventSink;

using namespace std::chrono_literals;

class FileWatchHarness {
 public:
  FileWatchHarness() : fs(&clock) { start = clock.steady_now(); }

  FakeClock clock;
  FakeFileSystem fs;
  RecordingEventSink sink;
  fs::path path{"/novels/Script.fdx"};
  SteadyInstant start;

  // Script: actions at virtual times since the start.
  void at(Nanos t, std::function<void()> action) { script_.emplace(t, std::move(action)); }
  void event() { last_event_ = clock.steady_now(); }
  void save(std::string bytes) {
    fs.write_file(path, std::move(bytes));
    event();
  }

  // Runs passes until `until` (virtual time since the start).
  void run_until(Nanos until) {
    while (clock.steady_now() - start <= until) {
      while (!script_.empty() && script_.begin()->first <= clock.steady_now() - start) {
        auto action = std::move(script_.begin()->second);
        script_.erase(script_.begin());
        action();
      }
      pass();
      clock.sleep_for(500ms);
    }
  }

  Nanos since_start() { return clock.steady_now() - start; }
  std::vector<std::pair<Nanos, RecordingEventSink::Record>> timeline;

 private:
  void emit_record_times(std::size_t before) {
    auto records = sink.records();
    for (std::size_t i = before; i < records.size(); ++i) timeline.emplace_back(since_start(), records[i]);
  }

  void pass() {
    const std::size_t before = sink.size();
    check();
    emit_watcher_signals(sink, path, counters_, clock.steady_now(), 1);
    emit_record_times(before);
  }

  void check() {
    const std::string key = path_text(path);
    if (!last_event_ || saturating_elapsed(*last_event_, clock.steady_now()) < 2s) return;
    const SteadyInstant now = clock.steady_now();
    if (!file_.due(now)) return;
    auto st = fs.stat(path);
    if (!st) {
      file_.unsettled.reset();
      file_.retry.reset();  // a missing file starts afresh
      file_.observation = {};
      last_event_.reset();
      return;
    }
    if (!file_.settled(st->size, st->modified, now, counters_)) return;
    file_.observation = {};
    auto text = fs.read(path);
    if (text) {
      file_.retry.reset();
      const std::string h = sha256_hex(text.value());
      if (file_.content_changed(h)) {
        emit_event(sink, FdxChangesPayload{key, h, event_timestamp(clock.wall_now()), 1});
      } else {
        ++counters_.duplicate_event;
      }
      last_event_.reset();
      return;
    }
    auto d = file_.read_failed(text.error(), now, jitter_);
    if (d.action == ReadFailureDecision::Action::Retry) {
      last_event_ = now;
      return;
    }
    send_watcher_error(sink, key, d.code, text.error().message, 1);
    last_event_.reset();
  }

  std::multimap<Nanos, std::function<void()>> script_;
  std::optional<SteadyInstant> last_event_;
  DocumentState file_;
  RetryJitter jitter_{0xC0FFEE};
  WatchSignalCounters counters_;
};

std::vector<Nanos> times_of(const FileWatchHarness& h, std::string_view event) {
  std::vector<Nanos> out;
  for (const auto& [t, r] : h.timeline)
    if (r.event == event) out.push_back(t);
  return out;
}

TEST(VirtualTime, ABurstOfWritesIsOneChangeEventAfterQuietAndSettle) {
  FileWatchHarness h;
  h.at(10s, [&] { h.save("draft one"); });
  h.at(10s + 300ms, [&] { h.save("draft one, longer"); });
  h.at(10s + 800ms, [&] { h.save("draft one, longer still"); });
  h.run_until(30s);
  auto changes = times_of(h, "fdx:changes-detected");
  ASSERT_EQ(changes.size(), 1u);
  // Writes end at 10.8 s: 2 s of quiet, then 1.5 s of settle, on 500 ms passes.
  EXPECT_GE(changes[0], 10s + 800ms + 3500ms);
  EXPECT_LE(changes[0], 10s + 800ms + 4500ms);
  EXPECT_EQ(h.fs.calls(FsOp::Read, h.path), 1) << "one read serves the whole burst";
  EXPECT_EQ(h.timeline.size(), 1u);
}

TEST(VirtualTime, EachSettledSaveIsOneEventAndAnIdenticalSaveIsADuplicate) {
  FileWatchHarness h;
  h.at(1s, [&] { h.save("v1"); });
  h.at(20s, [&] { h.save("v2"); });
  h.at(40s, [&] { h.save("v2"); });  // same bytes again
  h.run_until(60s);
  EXPECT_EQ(times_of(h, "fdx:changes-detected").size(), 2u);
  auto signals = times_of(h, "watcher:signal");
  ASSERT_EQ(signals.size(), 1u);
  EXPECT_EQ(h.timeline.back().second.payload["kind"], "duplicate_event");
  EXPECT_EQ(h.timeline.back().second.payload["count"], 1);
}

TEST(VirtualTime, EventsEveryTwoSecondsHoldEveryReadBack) {
  FileWatchHarness h;
  for (int i = 0; i < 20; ++i) h.at(Nanos(1000ms + 1900ms * i), [&, i] { h.save("v" + std::to_string(i)); });
  h.run_until(39s);
  EXPECT_EQ(h.fs.calls(FsOp::Read, h.path), 0);
  h.run_until(60s);
  EXPECT_EQ(times_of(h, "fdx:changes-detected").size(), 1u);
}

TEST(VirtualTime, AFileStillGrowingIsNotReadAndCountsOnePartialWritePerSpell) {
  FileWatchHarness h;
  h.at(1s, [&] { h.save("start"); });
  // The writer keeps appending without further notifications for 45 s.
  for (int i = 1; i <= 90; ++i) h.at(1s + Nanos(500ms) * i, [&] { h.fs.append_file(h.path, "."); });
  h.run_until(46s);
  EXPECT_EQ(h.fs.calls(FsOp::Read, h.path), 0) << "a growing file is never read";
  auto signals = times_of(h, "watcher:signal");
  ASSERT_EQ(signals.size(), 1u);
  // Observed from 3 s on (after the quiet period): counted 30 s later, flushed at once.
  EXPECT_GE(signals[0], 33s);
  EXPECT_LE(signals[0], 34s);
  EXPECT_EQ(h.timeline[0].second.payload["kind"], "partial_write");
  EXPECT_EQ(h.timeline[0].second.payload["count"], 1);
  // Growth stops: the file settles and is read once.
  h.run_until(50s);
  EXPECT_EQ(h.fs.calls(FsOp::Read, h.path), 1);
  EXPECT_EQ(times_of(h, "fdx:changes-detected").size(), 1u);
  // A second spell of growth later counts again, flushed no sooner than a minute after the first.
  h.at(60s, [&] { h.save("again"); });
  for (int i = 1; i <= 80; ++i) h.at(60s + Nanos(500ms) * i, [&] { h.fs.append_file(h.path, "+"); });
  h.run_until(120s);
  signals = times_of(h, "watcher:signal");
  ASSERT_EQ(signals.size(), 2u);
  EXPECT_GE(signals[1] - signals[0], 60s);
}

TEST(VirtualTime, SignalsGoOutAtOnceThenAtMostOnceAMinute) {
  FileWatchHarness h;
  h.at(1s, [&] { h.save("same"); });
  for (int i = 1; i <= 12; ++i) h.at(Nanos(10s) * i, [&] { h.save("same"); });
  h.run_until(150s);
  auto signals = times_of(h, "watcher:signal");
  ASSERT_GE(signals.size(), 2u);
  // The first duplicate (the save at 10 s) is flushed at the end of the pass that counted it.
  EXPECT_LE(signals[0], 10s + 4500ms);
  for (std::size_t i = 1; i < signals.size(); ++i) EXPECT_GE(signals[i] - signals[i - 1], 60s);
  std::uint64_t total = 0;
  for (const auto& [t, r] : h.timeline)
    if (r.event == "watcher:signal") total += r.payload["count"].get<std::uint64_t>();
  EXPECT_EQ(total, 12u) << "every duplicate is counted exactly once";
}

TEST(VirtualTime, PermissionDeniedIsRetriedThenReportedOnceWhenThePolicyGivesUp) {
  FileWatchHarness h;
  h.fs.fail(h.path, FsOp::Read, FsError::from_errno(EACCES));
  h.at(1s, [&] { h.save("locked"); });
  h.run_until(200s);
  auto errors = times_of(h, "watcher:error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(h.timeline.back().second.payload["code"], "permission_denied");
  // Attempts: the first failure, then up to 6 retries, each after 2 s of quiet and 1.5 s of settle
  // as well as the retry time; the window of 60 s bounds the whole sequence.
  const int reads = h.fs.calls(FsOp::Read, h.path);
  // With this jitter seed the six retries fit in the window: the seventh failed read gives up.
  EXPECT_EQ(reads, 7);
  EXPECT_LE(errors[0], 1s + 3500ms + 60s + 4s);
  EXPECT_EQ(times_of(h, "fdx:changes-detected").size(), 0u);
}

TEST(VirtualTime, UnreadableTextIsRetriedUnderItsOwnPolicyAndReportedAsSourceUnreadable) {
  FileWatchHarness h;
  h.fs.fail(h.path, FsOp::Read, FsError{FsErrorKind::InvalidData, "stream did not contain valid UTF-8", 0, {}});
  h.at(1s, [&] { h.save("\xFF\xFE"); });
  h.run_until(300s);
  auto errors = times_of(h, "watcher:error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(h.timeline.back().second.payload["code"], "source_unreadable");
  EXPECT_EQ(h.timeline.back().second.payload["message"], "stream did not contain valid UTF-8");
  EXPECT_LE(errors[0], 1s + 3500ms + 120s + 15s);
}

TEST(VirtualTime, RefusedFileIsReportedOncePerSaveWithoutRetry) {
  FileWatchHarness h;
  h.fs.fail(h.path, FsOp::Read,
            FsError{FsErrorKind::InvalidData,
                    "source file /novels/Script.fdx is 52428801 bytes, exceeds the 52428800-byte cap", 0,
                    "source_too_large"});
  h.at(1s, [&] { h.save("big"); });
  h.at(30s, [&] { h.save("bigger"); });
  h.run_until(60s);
  EXPECT_EQ(times_of(h, "watcher:error").size(), 2u);
  EXPECT_EQ(h.fs.calls(FsOp::Read, h.path), 2);
}

TEST(VirtualTime, RecoveryAfterAFailureStartsAFreshSequence) {
  FileWatchHarness h;
  h.fs.fail(h.path, FsOp::Read, FsError::from_errno(EACCES), 2);  // two failures, then readable
  h.at(1s, [&] { h.save("text"); });
  h.run_until(40s);
  EXPECT_EQ(times_of(h, "watcher:error").size(), 0u);
  EXPECT_EQ(times_of(h, "fdx:changes-detected").size(), 1u);
  EXPECT_EQ(h.fs.calls(FsOp::Read, h.path), 3);
}

}  // namespace
}  // namespace qc::watch
