// The fakes behave like the machine in what the watch relies on, so tests written against them
// say something about the real thing.
#include <gtest/gtest.h>

#include "testing/fake_file_system.h"
#include "testing/fake_notifier.h"
#include "testing/fake_prober.h"

namespace qc::watch {
namespace {

using qc::testing::FakeClock;
using qc::testing::FakeFileSystem;
using qc::testing::FakeNotifierFactory;
using qc::testing::FakeProber;
using qc::testing::FsOp;

using namespace std::chrono_literals;

TEST(FakeClock, SleepMovesBothClocksAndRunsTheHook) {
  FakeClock clock;
  const auto s0 = clock.steady_now();
  const auto w0 = clock.wall_now();
  std::vector<Nanos> seen;
  // The hook captures the clock by reference and reads it from inside the call, so a sleep has to
  // finish its own bookkeeping before it calls out. That is what lets other tests act from a hook
  // at an exact virtual time.
  clock.set_sleep_hook([&](Nanos d) {
    seen.push_back(d);
    EXPECT_EQ(clock.steady_now() - s0, 500ms);  // the hook runs after the move, lock released
  });
  clock.sleep_for(500ms);
  EXPECT_EQ(clock.wall_now() - w0, 500ms);
  EXPECT_EQ(seen, std::vector<Nanos>{500ms});
  EXPECT_EQ(clock.total_slept(), 500ms);
  EXPECT_EQ(clock.sleep_count(), 1);
  // Set to a time before the epoch, the wall clock jumps far backwards, yet the steady difference
  // still reads 500 ms. Quiet and settle periods are measured on steady time, so a user changing
  // the date must not stretch or cut them.
  clock.set_wall(WallTime(-5s));
  EXPECT_EQ(clock.steady_now() - s0, 500ms) << "stepping the wall clock leaves steady time alone";
}

TEST(FakeFileSystem, FilesFoldersTimesAndListings) {
  FakeClock clock;
  // The file system keeps the clock's address for stamping writes, so the clock is declared first
  // and destroyed last.
  FakeFileSystem fs(&clock);
  fs.write_file("/b/Files/Data/U1/content.rtf", "abc");
  // The 2 s step between the two writes is the only source of the difference checked below: the
  // stamps end in 000 and 002.
  clock.advance(2s);
  fs.write_file("/b/Files/Data/U2/content.rtf", "de");
  auto st = fs.stat("/b/Files/Data/U1/content.rtf");
  ASSERT_TRUE(st);
  EXPECT_EQ(st->size, 3u);
  EXPECT_EQ(st->modified.seconds, 1'765'700'000u);
  EXPECT_EQ(fs.stat("/b/Files/Data/U2/content.rtf")->modified.seconds, 1'765'700'002u);
  // Nothing created this folder explicitly; writing a file brings its parent folders into being.
  EXPECT_TRUE(fs.stat("/b/Files")->is_directory());
  auto list = fs.list("/b/Files/Data");
  ASSERT_TRUE(list);
  EXPECT_EQ(list.value(), (std::vector<fs::path>{"/b/Files/Data/U1", "/b/Files/Data/U2"}));
  // Listing a file and reading a folder fail with the errno a POSIX system gives, returned as a
  // value and not thrown.
  EXPECT_EQ(fs.list("/b/Files/Data/U1/content.rtf").error().os_error, ENOTDIR);
  EXPECT_EQ(fs.stat("/b/none").error().kind, FsErrorKind::NotFound);
  EXPECT_EQ(fs.read("/b/Files").error().os_error, EISDIR);
}

// In plain string order '-' and '.' sort before '/', so "/d/a-b" and "/d/a.c" land between "/d/a"
// and "/d/a/x". A listing that stops at the first foreign name, or matches the prefix without its
// separator, would go wrong here.
TEST(FakeFileSystem, ListingOnlyDirectChildrenEvenWithLookalikeNames) {
  FakeFileSystem fs;
  fs.write_file("/d/a/x", "1");
  fs.write_file("/d/a-b", "1");
  fs.write_file("/d/a.c", "1");
  fs.write_file("/d/a/y/z", "1");
  // "/d/a/y" exists only because of the file below it; it is listed once, and "z" stays out
  // because it is one level deeper.
  EXPECT_EQ(fs.list("/d/a").value(), (std::vector<fs::path>{"/d/a/x", "/d/a/y"}));
  EXPECT_EQ(fs.list("/d").value().size(), 3u);
}

TEST(FakeFileSystem, RenameRemoveAndLinks) {
  FakeFileSystem fs;
  fs.write_file("/n/Book.scriv/Files/Data/U/content.rtf", "t");
  // Renaming a folder carries its whole subtree along, so the old deep path is gone and the text
  // is found under the new name.
  fs.rename("/n/Book.scriv", "/n/Away.scriv");
  EXPECT_FALSE(fs.exists("/n/Book.scriv/Files/Data"));
  EXPECT_EQ(fs.contents("/n/Away.scriv/Files/Data/U/content.rtf"), "t");
  // The link is made before its target exists; the write on the next line creates the target
  // folder.
  fs.make_link("/home/me/Documents", "/data/docs");
  fs.write_file("/data/docs/Script.fdx", "s");
  EXPECT_EQ(fs.read("/home/me/Documents/Script.fdx").value(), "s");
  EXPECT_EQ(fs.canonical("/home/me/Documents/Script.fdx").value(), fs::path("/data/docs/Script.fdx"));
  EXPECT_EQ(fs.canonical("/home/me/Documents/../Documents/Script.fdx").value(), fs::path("/data/docs/Script.fdx"));
  // A link to itself has to end in ELOOP; following it without a limit would hang the test.
  fs.make_link("/loop/a", "/loop/a");
  EXPECT_EQ(fs.stat("/loop/a/x").error().os_error, ELOOP);
  fs.remove("/n");
  EXPECT_FALSE(fs.exists("/n/Away.scriv"));
}

TEST(FakeFileSystem, InjectedFailuresCountDownAndCallsAreCounted) {
  FakeFileSystem fs;
  fs.write_file("/f", "x");
  // The 2 is how many reads fail before the path works again. Failed calls count as well, so three
  // reads are recorded, while the counter for another operation on the same path stays at 0.
  fs.fail("/f", FsOp::Read, FsError::from_errno(EACCES), 2);
  EXPECT_EQ(fs.read("/f").error().kind, FsErrorKind::PermissionDenied);
  EXPECT_EQ(fs.read("/f").error().message, "Permission denied (os error 13)");
  EXPECT_TRUE(fs.read("/f"));
  EXPECT_EQ(fs.calls(FsOp::Read, "/f"), 3);
  EXPECT_EQ(fs.calls(FsOp::Stat, "/f"), 0);
}

TEST(FakeNotifier, DeliversUntilDestroyedAndRecordsWatches) {
  FakeNotifierFactory factory;
  std::vector<NotifierNotice> got;
  auto made = factory.create([&](NotifierNotice n) { got.push_back(std::move(n)); });
  auto& notifier = made.value();
  // The handle is the test's side of the notifier and remains usable after the notifier itself is
  // destroyed, which the last checks depend on.
  auto handle = factory.last();
  EXPECT_TRUE(notifier->watch("/b/Files/Data", true).ok());
  EXPECT_TRUE(notifier->watch("/b", false).ok());
  // The failure applies to one call, and the refused watch is not recorded: two entries remain,
  // not three.
  handle->fail_next_watch("no space left on device");
  auto failed = notifier->watch("/c", false);
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "no space left on device");
  ASSERT_EQ(handle->watches().size(), 2u);
  EXPECT_TRUE(handle->watches()[0].recursive);
  EXPECT_TRUE(notifier->unwatch("/b/Files/Data").ok());
  // A second unwatch of the same path fails because the first one already removed it.
  EXPECT_FALSE(notifier->unwatch("/b/Files/Data").ok());
  EXPECT_TRUE(handle->deliver(WatchEvent{WatchEventKind::Modify, {"/b/x.scrivx"}}));
  // Lost events arrive through the same callback as ordinary ones, but as an Error alternative, so
  // a receiver must handle both.
  EXPECT_TRUE(handle->deliver_overflow());
  notifier.reset();
  EXPECT_TRUE(handle->destroyed());
  // After destruction a delivery reports false and never reaches the callback, which is why the
  // count below is still two.
  EXPECT_FALSE(handle->deliver(WatchEvent{}));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(std::get<WatchEvent>(got[0]).paths[0], fs::path("/b/x.scrivx"));
  EXPECT_EQ(std::get<Error>(got[1]).code, kNotifierEventsLost);

  factory.fail_next_create("too many open files");
  auto refused = factory.create([](NotifierNotice) {});
  EXPECT_EQ(refused.error(), "too many open files");
}

TEST(FakeProber, RunsInlineOrTimesOut) {
  FakeProber prober;
  EXPECT_EQ(probe_value<int>(prober, [] { return 4; }), 4);
  // A hanging probe yields no value, though it still counts as a run: one answered plus one timed
  // out makes 2.
  prober.hang = true;
  EXPECT_EQ(probe_value<int>(prober, [] { return 4; }), std::nullopt);
  EXPECT_EQ(prober.runs, 2);
}

}  // namespace
}  // namespace qc::watch

#include "core/app.h"
#include "platform/headless/headless_platform.h"
#include "watch/events.h"

namespace qc::watch {
namespace {

// The App is destroyed before the platform on purpose: the first late send then happens while the
// recorder is still alive, so the test can see that nothing was added.
TEST(PlatformEventSink, SendsToEveryWebViewWhileTheAppLives) {
  auto platform = std::make_unique<platform::HeadlessPlatform>();
  AppState state;
  auto app = std::make_unique<App>(*platform, state);
  auto sink = std::make_shared<PlatformEventSink>(app->platform_link());
  send_watcher_error(*sink, "/n/Book.scriv", "corrupt_scrivx",
                     "the bundle does not contain exactly one .scrivx manifest", 2);
  auto events = platform->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].target, "*");
  EXPECT_EQ(events[0].event, "watcher:error");
  EXPECT_EQ(events[0].payload["code"], "corrupt_scrivx");

  // At exit a detached watcher thread may still hold the sink: with the App and the platform gone
  // its emits go nowhere instead of into freed memory.
  app.reset();
  send_watcher_error(*sink, "/n/Book.scriv", "corrupt_scrivx", "late", 2);
  EXPECT_EQ(platform->events().size(), 1u);
  platform.reset();
  // No recorder is left to inspect; the check is that this call returns without touching the
  // destroyed objects.
  send_watcher_error(*sink, "/n/Book.scriv", "corrupt_scrivx", "later", 2);
}

}  // namespace
}  // namespace qc::watch
