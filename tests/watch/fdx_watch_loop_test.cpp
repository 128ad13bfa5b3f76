/*
 * Drives the watch loop of a single screenplay through a fake clock, file system and notifier. A
 * test changes the file, posts the event that would tell of it, runs passes for some simulated
 * seconds and then looks at what reached the sink. The loop waits for quiet, then for an unchanged
 * size and time, and only then reads and compares the hash. The other tests cover what can break
 * that path: a missing file or folder, a lost watch, failing reads, a new epoch and a stop.
 */
#include "watch/fdx_watch_loop.h"

#include <gtest/gtest.h>

#include "loop_rig.h"
#include "watch/events.h"

namespace qc::watch {
namespace {

using qc::testing::FsOp;

using test::LoopRig;
const fs::path kFolder = "/books";
const fs::path kScript = "/books/Pilot.fdx";

// The script exists before the loop is made, so each test starts with the source present.
struct FdxRig : LoopRig {
  FdxRig() { fs->write_file(kScript, "<FinalDraft>one</FinalDraft>"); }
  FdxWatchLoop make() {
    // The folder is watched rather than the file, because a save renamed over the script puts
    // another file in its place, which a watch on the old one would not follow.
    auto p = parts(kScript, {}, kScript);
    (void)p.notifier->watch(kFolder, false);
    return FdxWatchLoop(std::move(p));
  }
  // The bytes are written before the event is posted, so a pass woken by the event finds the new
  // content.
  void save(std::string bytes) {
    fs->write_file(kScript, std::move(bytes));
    event(WatchEventKind::Modify, {kScript});
  }
};

TEST(FdxWatchLoop, ABurstOfWritesIsReadOnceAfterQuietAndSettle) {
  FdxRig rig;
  auto loop = rig.make();
  rig.save("<FinalDraft>a</FinalDraft>");
  // Half a second is within the quiet period, so the next saves start that period again and the
  // first text is never read.
  rig.run(loop, 0.5);
  rig.save("<FinalDraft>ab</FinalDraft>");
  rig.save("<FinalDraft>abc</FinalDraft>");
  // 2 s of quiet, then 1.5 s of unchanged size and time, checked every 500 ms.
  EXPECT_DOUBLE_EQ(rig.seconds_until(loop, kFdxChangesDetected), 3.5);
  auto events = rig.sink->named(kFdxChangesDetected);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload["file_path"], "/books/Pilot.fdx");
  EXPECT_EQ(events[0].payload["content_hash"], sha256_hex("<FinalDraft>abc</FinalDraft>"));
  EXPECT_EQ(events[0].payload["transition_epoch"], 7);
  // Settling is judged from size and time alone; the content is opened once, at the end.
  EXPECT_EQ(rig.fs->calls(FsOp::Read, kScript), 1);

  rig.run(loop, 10);
  EXPECT_EQ(rig.sink->size(), 1u);
}

TEST(FdxWatchLoop, TheQuietPeriodRunsFromTheChangeItself) {
  FdxRig rig;
  auto loop = rig.make();
  rig.save("<FinalDraft>a</FinalDraft>");  // arrives 300 ms before the next pass
  // These 300 ms already count as quiet, which leaves 3.5 - 0.3 = 3.2 s until the report.
  rig.clock->advance(std::chrono::milliseconds(300));
  // The pass that ends the quiet period is woken when it ends, not at the next 500 ms step.
  EXPECT_DOUBLE_EQ(rig.seconds_until(loop, kFdxChangesDetected), 3.2);
}

// Each save restarts the quiet period, so without an upper limit on the wait a writer whose
// program saves this often would get no report until the saving stopped.
TEST(FdxWatchLoop, SavesEveryThreeSecondsAreReadWithinTheLongestWaitOnceSettled) {
  // 2 s of quiet and 1.5 s of settling do not fit between saves 3 s apart.
  FdxRig rig;
  auto loop = rig.make();
  const SteadyInstant start = rig.clock->steady_now();
  auto at = [&] { return rig.clock->steady_now() - start; };
  std::vector<Nanos> saves;
  std::vector<std::pair<Nanos, Json>> reads;
  // Each pass moves the fake clock on by itself, which is what ends this loop. New events are
  // found by comparing the count before and after a pass, and each is stored with the time it came
  // out.
  auto run_until = [&](Nanos until) {
    while (at() < until) {
      const std::size_t before = rig.sink->named(kFdxChangesDetected).size();
      loop.pass();
      auto now = rig.sink->named(kFdxChangesDetected);
      for (std::size_t i = before; i < now.size(); ++i) reads.emplace_back(at(), now[i].payload);
    }
  };
  std::string last;
  for (int n = 0; at() < std::chrono::seconds(90); ++n) {
    last = "<FinalDraft>draft " + std::to_string(n) + "</FinalDraft>";
    rig.save(last);
    saves.push_back(at());
    run_until(saves.back() + std::chrono::seconds(3));
  }
  ASSERT_GE(reads.size(), 2u);
  EXPECT_GE(reads.front().first, kUnreadChangeLimit);
  // The limit can run out just before a save. Then up to one 3 s interval and the settle time may
  // pass before the file holds still long enough to be read.
  EXPECT_LE(reads.front().first, kUnreadChangeLimit + std::chrono::seconds(3) + kSettleTime);
  for (const auto& [t, payload] : reads) {
    // `saves` is in rising order, so upper_bound finds the first save after t and the one before
    // it is the latest save at or before t. The first save is at 0, so there is one to step back
    // to.
    auto before = std::upper_bound(saves.begin(), saves.end(), t);
    EXPECT_GE(t - *std::prev(before), kSettleTime) << "read only once settled";
  }
  // Six seconds without a save cover the ordinary 3.5 s, so the last draft must have been read by
  // then.
  run_until(saves.back() + std::chrono::seconds(6));
  EXPECT_EQ(reads.back().second["content_hash"], sha256_hex(last));
  EXPECT_EQ(rig.fs->calls(FsOp::Read, kScript), static_cast<int>(reads.size())) << "one read per report";
}

TEST(FdxWatchLoop, OnlyEventsThatConcernTheFileStartACheck) {
  FdxRig rig;
  auto loop = rig.make();
  rig.fs->write_file("/books/Other.fdx", "x");
  rig.event(WatchEventKind::Modify, {"/books/Other.fdx"});
  rig.event(WatchEventKind::Access, {kScript});
  rig.event(WatchEventKind::Any, {kScript});
  rig.run(loop, 10);
  EXPECT_EQ(rig.sink->size(), 0u);
  // The file is not even looked at: the events are dropped by path and kind before any file
  // access.
  EXPECT_EQ(rig.fs->calls(FsOp::Stat, kScript), 0);

  // The folder itself (an ancestor) does.
  rig.event(WatchEventKind::Other, {kFolder});
  rig.run(loop, 4);
  // The text is still the one the rig wrote at the start. It is reported all the same, because a
  // loop that has read nothing yet has no hash to compare it with.
  EXPECT_EQ(rig.sink->named(kFdxChangesDetected).size(), 1u);
}

TEST(FdxWatchLoop, AnUnchangedSaveIsCountedAsADuplicate) {
  FdxRig rig;
  auto loop = rig.make();
  rig.save("same");
  rig.run(loop, 4);
  // The file is read again and the hash matches the last one, so the save is counted instead of
  // reported. The signal follows at once, being the first count of this watch.
  rig.save("same");
  rig.run(loop, 4);
  EXPECT_EQ(rig.sink->named(kFdxChangesDetected).size(), 1u);
  auto signals = rig.sink->named(kWatcherSignal);
  ASSERT_EQ(signals.size(), 1u);
  EXPECT_EQ(signals[0].payload["kind"], "duplicate_event");
  EXPECT_EQ(signals[0].payload["count"], 1);
}

TEST(FdxWatchLoop, DeletedThenRestored) {
  FdxRig rig;
  auto loop = rig.make();
  rig.save("v1");
  rig.run(loop, 4);
  rig.sink->clear();

  rig.fs->remove(kScript);
  rig.event(WatchEventKind::Remove, {kScript});
  rig.run(loop, 3);
  EXPECT_EQ(rig.sink->names(), (std::vector<std::string>{"watcher:error", "fdx:source-missing"}));
  EXPECT_EQ(rig.sink->records()[0].payload["code"], "moved_project");
  rig.event(WatchEventKind::Remove, {kScript});
  rig.run(loop, 3);
  // The second Remove finds the source already marked missing and adds nothing.
  EXPECT_EQ(rig.sink->size(), 2u);  // reported once

  rig.sink->clear();
  // Equal bytes would normally count as a duplicate. After an absence they are reported as a
  // change, so the hash from before must not hold the report back.
  rig.fs->write_file(kScript, "v1");  // the same bytes as before it went
  rig.event(WatchEventKind::Create, {kScript});
  rig.run(loop, 4);
  EXPECT_EQ(rig.sink->names(), (std::vector<std::string>{"fdx:source-recovered", "fdx:changes-detected"}));
}

TEST(FdxWatchLoop, AFolderThatCameBackIsFoundWithoutEventsAndWatchedAgain) {
  FdxRig rig;
  auto loop = rig.make();
  rig.save("v1");
  rig.run(loop, 4);
  rig.fs->rename(kFolder, "/elsewhere");  // a drive unplugged: its watch ends with it
  rig.event(WatchEventKind::Remove, {kFolder});
  rig.run(loop, 3);
  ASSERT_EQ(rig.sink->named(kFdxSourceMissing).size(), 1u);
  rig.sink->clear();

  rig.fs->rename("/elsewhere", kFolder);  // no event can tell of this
  // With its watch gone the loop must look for the missing source by itself, and has to find it
  // within these 5 s.
  rig.run(loop, 5);
  EXPECT_EQ(rig.sink->names(), (std::vector<std::string>{"fdx:source-recovered", "fdx:changes-detected"}));
  // The old watch has to be dropped although the path is the same, since it belonged to the folder
  // that went away.
  EXPECT_GE(rig.notifier->unwatch_count(), 1);
  ASSERT_EQ(rig.notifier->watches().size(), 1u);
  EXPECT_EQ(rig.notifier->watches()[0].folder, kFolder);
}

TEST(FdxWatchLoop, AFolderReplacedWithinAPassIsWatchedAgainAndRead) {
  FdxRig rig;
  auto loop = rig.make();
  rig.save("v1");
  rig.run(loop, 4);
  rig.sink->clear();
  rig.fs->write_file(kScript, "v2-restored");  // the restored folder, never seen missing
  // The lost root does two things: the folder is unwatched and watched again, and the file is
  // checked as if it had changed. No pass saw the file absent, so neither missing nor recovered is
  // reported.
  rig.notifier->deliver_root_lost();
  rig.run(loop, 5);
  EXPECT_EQ(rig.sink->names(), (std::vector<std::string>{"fdx:changes-detected"}));
  EXPECT_EQ(rig.notifier->unwatch_count(), 1);
  ASSERT_EQ(rig.notifier->watches().size(), 1u);
  EXPECT_EQ(rig.notifier->watches()[0].folder, kFolder);
}

TEST(FdxWatchLoop, AFolderThatCannotBeWatchedAgainForTheLimitIsReportedOnceAndRetried) {
  FdxRig rig;
  auto loop = rig.make();
  rig.save("v1");
  rig.run(loop, 4);
  rig.sink->clear();
  const std::string text = "the inotify watch limit is reached (fs.inotify.max_user_watches)";
  // The refusals must outlast the retries in these 5 s, so that the single error shows repeated
  // failures are not reported again.
  rig.notifier->refuse_watches_for_limit(1000, text);
  rig.fs->write_file(kScript, "v2-restored");
  rig.notifier->deliver_root_lost();
  rig.run(loop, 5);
  // The save is read although the folder is not watched yet, and the writer hears why once.
  EXPECT_EQ(rig.sink->names(), (std::vector<std::string>{"watcher:error", "fdx:changes-detected"}));
  EXPECT_EQ(rig.sink->named(kWatcherError)[0].payload["code"], "watch_limit");
  EXPECT_EQ(rig.sink->named(kWatcherError)[0].payload["message"], text);
  EXPECT_TRUE(rig.notifier->watches().empty());

  rig.notifier->refuse_watches_for_limit(0, "");  // watches freed: watched again, quietly
  rig.run(loop, 5);
  ASSERT_EQ(rig.notifier->watches().size(), 1u);
  EXPECT_EQ(rig.notifier->watches()[0].folder, kFolder);
  EXPECT_EQ(rig.sink->named(kWatcherError).size(), 1u);
}

TEST(FdxWatchLoop, ASaveThroughTheTargetOfALinkIsSeen) {
  FdxRig rig;
  const fs::path target = "/drafts/real/Pilot.fdx";
  rig.fs->write_file(target, "v1");
  auto p = rig.parts(kScript, {}, kScript);
  // With a link target set, events that name the target count as events of the script. The content
  // is still read at the script's own path.
  p.link_target = target;
  FdxWatchLoop loop(std::move(p));
  rig.fs->write_file(kScript, "v2");
  rig.event(WatchEventKind::Modify, {target});  // only the target's folder tells of it
  rig.run(loop, 5);
  EXPECT_EQ(rig.sink->named(kFdxChangesDetected).size(), 1u);
  // A neighbour in the target's folder is ignored: the whole path has to match.
  rig.event(WatchEventKind::Modify, {"/drafts/real/Other.fdx"});
  rig.run(loop, 5);
  EXPECT_EQ(rig.sink->named(kFdxChangesDetected).size(), 1u);
}

TEST(FdxWatchLoop, ReadFailures) {
  {
    SCOPED_TRACE("too large: reported at once, never retried");
    FdxRig rig;
    auto loop = rig.make();
    // One byte more than 50 MiB (50 x 1024 x 1024 = 52,428,800). The size is known before the file
    // is opened, which is why no read is expected.
    rig.save(std::string(52'428'801, 'x'));
    rig.run(loop, 10);
    auto errors = rig.sink->named(kWatcherError);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].payload["code"], "source_too_large");
    EXPECT_EQ(rig.fs->calls(FsOp::Read, kScript), 0);
  }
  {
    SCOPED_TRACE("permission denied: retried with back-off, reported when the policy gives up");
    FdxRig rig;
    FsError denied;
    denied.kind = FsErrorKind::PermissionDenied;
    denied.message = "Permission denied (os error 13)";
    rig.fs->fail(kScript, FsOp::Read, denied);
    auto loop = rig.make();
    rig.save("x");
    rig.run(loop, 30);
    // While retries are still running nothing is reported, because the refusal may pass. Only the
    // end of the retries makes it an error, and then a single one.
    EXPECT_EQ(rig.sink->size(), 0u);
    EXPECT_GT(rig.fs->calls(FsOp::Read, kScript), 2);
    rig.run(loop, 60);
    auto errors = rig.sink->named(kWatcherError);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].payload["code"], "permission_denied");
    EXPECT_EQ(errors[0].payload["message"], "Permission denied (os error 13)");
  }
  {
    SCOPED_TRACE("not UTF-8: retried as source_unreadable");
    FdxRig rig;
    auto loop = rig.make();
    // The byte FF occurs in no UTF-8 text, so the read succeeds but the content cannot be used.
    rig.save(std::string("bad ") + '\xff');
    rig.run(loop, 200);
    auto errors = rig.sink->named(kWatcherError);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].payload["code"], "source_unreadable");
  }
}

TEST(FdxWatchLoop, EpochStopAndNotifierErrors) {
  FdxRig rig;
  auto loop = rig.make();
  rig.notifier->deliver_error("queue overflow");  // reaches the loop as a change of the file
  rig.run(loop, 4);
  ASSERT_EQ(rig.sink->named(kFdxChangesDetected).size(), 1u);

  // The loop shares this value and takes it when it reports, so a reassignment reaches a running
  // watch without a restart.
  rig.epoch->store(9);  // reassign_watcher_owner
  rig.save("v2");
  rig.run(loop, 4);
  auto events = rig.sink->named(kFdxChangesDetected);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].payload["transition_epoch"], 9);

  rig.save("v3");
  // The 2 s of quiet are over and 0.5 s of the 1.5 s settle time has passed, so a read is pending
  // when the stop arrives.
  rig.run(loop, 2.5);
  rig.stop->send();  // during the settle time: no read follows
  // False tells the caller to make no more passes; the pending save is dropped.
  EXPECT_FALSE(loop.pass());
  EXPECT_EQ(rig.sink->named(kFdxChangesDetected).size(), 2u);
}

}  // namespace
}  // namespace qc::watch
