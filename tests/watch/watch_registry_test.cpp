/*
 * Exercises the bookkeeping that keeps one watch per path, and the functions that start the watch
 * threads. Registry tests go through RegistryRig, whose starter hands out handles without running
 * a thread; a test then reads the stop channel and epoch cell of each handle to see what the
 * registry did with it. Each watch belongs to an account epoch, and a call naming another epoch is
 * refused or leaves the watch alone. The WatchStart tests call the real start functions over a
 * fake file system and fake notifiers, and must stop each watch they start.
 */
#include "watch/watch_registry.h"
#include "readers/scrivener_paths.h"

#include <gtest/gtest.h>

#include "platform/headless/headless_platform.h"
#include "store/setup.h"
#include "testing/fake_file_system.h"
#include "testing/fake_notifier.h"
#include "testing/fake_prober.h"
#include "watch/watch_start.h"
#include "watch_test_support.h"

namespace qc::watch {
namespace {

using qc::testing::FakeClock;
using qc::testing::FakeFileSystem;
using qc::testing::FakeNotifierFactory;
using qc::testing::FakeProber;
using qc::testing::FsOp;
using qc::testing::RecordingEventSink;

constexpr const char* kBundle = "/books/Novel.scriv";
// Starting this path is expected to emit a cloud_sync_advisory event, so the tests that count
// advisories, or require that none was sent, use it instead of kBundle.
constexpr const char* kDropboxBundle = "/home/me/Dropbox/Novel.scriv";

// Member order matters: app refers to platform and state, fs takes the raw clock pointer, and env
// shares the fakes declared above it, so each must be built before its user. The starter captures
// this, so a rig has to stay where it was built.
struct RegistryRig {
  platform::HeadlessPlatform platform;
  AppState state;
  App app{platform, state};
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::shared_ptr<FakeFileSystem> fs = std::make_shared<FakeFileSystem>(clock.get());
  std::shared_ptr<RecordingEventSink> sink = std::make_shared<RecordingEventSink>();
  std::shared_ptr<FakeProber> prober = std::make_shared<FakeProber>();
  WatchEnv env{clock, fs, std::make_shared<FakeNotifierFactory>(), sink, prober, nullptr};

  // Handles handed out by the starter, so tests can see whether they were stopped.
  std::vector<WatchHandle> started;
  std::function<void()> during_start;  // runs between the two registry steps
  WatchStarter starter = [this](const std::string&, std::uint64_t epoch) -> Result<WatchHandle> {
    if (during_start) during_start();
    WatchHandle h{std::make_shared<StopChannel>(), {}, std::make_shared<EpochCell>(epoch)};
    // The stored copy shares its StopChannel and EpochCell with the one returned, so a stop or an
    // epoch change made by the registry shows up here. The push comes after the hook, so a start
    // nested in during_start records its handle before the outer one.
    started.push_back(h);
    return h;
  };

  RegistryRig() {
    // A start refuses a path that does not exist, so both bundles must be in the fake file system
    // before any test runs.
    fs->make_dir(std::string(kBundle) + "/Files/Data");
    fs->make_dir(std::string(kDropboxBundle) + "/Files/Data");
  }
  // Without an owner the start goes by the epoch current when it is called; with one, that epoch
  // must be the current one.
  Result<StartWatchingResult> start(const std::string& path, std::optional<std::uint64_t> owner = std::nullopt) {
    return start_watching(app, env, path, owner, starter);
  }
  std::uint64_t raise_epoch() { return begin_account_transition(state)->current_epoch; }
  std::size_t watch_count() { return state.watchers.lock()->size(); }
  // Throws when the path is not watched, which fails the calling test.
  std::uint64_t owner_of(const std::string& path) { return state.watchers.lock()->at(path).owner_epoch; }
};

TEST(WatchRegistry, StartingTwiceRunsOneWatchAndAdvisesOnce) {
  RegistryRig rig;
  auto a = rig.start(kDropboxBundle);
  // Epoch 0 is the current one in a fresh state, so this names the same owner as the start above
  // and is answered as a success without a second handle.
  auto b = rig.start(kDropboxBundle, 0);
  ASSERT_TRUE(a.ok() && b.ok());
  // The text is compared whole, so key order counts too. The warning stays null even for a Dropbox
  // path, because the advice travels as an event.
  EXPECT_EQ(to_json(*a).dump(), R"({"success":true,"cloud_sync_warning":null,"path":"/home/me/Dropbox/Novel.scriv"})");
  EXPECT_EQ(rig.started.size(), 1u);
  auto advisories = rig.sink->named(kWatcherError);
  ASSERT_EQ(advisories.size(), 1u);
  EXPECT_EQ(advisories[0].payload["code"], "cloud_sync_advisory");
  EXPECT_EQ(advisories[0].payload["transition_epoch"], 0);

  auto missing = rig.start("/books/Gone.scriv");
  EXPECT_EQ(missing.error(), "Path does not exist: /books/Gone.scriv");
  // A link loop is there but cannot be read; it is not called missing.
  rig.fs->fail("/books/Loop.scriv", FsOp::Stat, FsError::from_errno(ELOOP));
  auto loop = rig.start("/books/Loop.scriv");
  EXPECT_EQ(loop.error().rfind("Path cannot be read: /books/Loop.scriv: ", 0), 0u) << loop.error();
  EXPECT_NE(loop.error().find("symbolic links"), std::string::npos) << loop.error();
  // The state is still at epoch 0, so a start on behalf of epoch 5 is refused although the bundle
  // exists.
  auto stale = rig.start(kBundle, 5);
  EXPECT_EQ(stale.error(), "stale account transition");
  EXPECT_EQ(rig.watch_count(), 1u);
}

TEST(WatchRegistry, AWatchOfAnOlderEpochIsMovedNotDoubled) {
  RegistryRig rig;
  ASSERT_TRUE(rig.start(kBundle).ok());
  const auto current = rig.raise_epoch();
  // The entry still belongs to epoch 0 while this start runs under the raised one, so it is
  // refused and the old watch stays.
  EXPECT_EQ(rig.start(kBundle).error(), kOtherTransition);

  // Three ways a move does not happen: the new owner is not the current epoch, the expected old
  // owner (3) is not the recorded one (0), and a path without a watch, which answers false and is
  // no error.
  EXPECT_EQ(reassign_watcher_owner(rig.state, kBundle, 0, current + 1).error(), "stale account transition");
  EXPECT_EQ(reassign_watcher_owner(rig.state, kBundle, 3, current).error(), kOtherTransition);
  EXPECT_FALSE(*reassign_watcher_owner(rig.state, "/other", 0, current));
  EXPECT_TRUE(*reassign_watcher_owner(rig.state, kBundle, 0, current));
  EXPECT_TRUE(*reassign_watcher_owner(rig.state, kBundle, 0, current));  // already the owner
  EXPECT_EQ(rig.started[0].epoch_cell->load(), current);                 // the thread's next event carries it
  // Entry and caller now agree on the epoch, so this counts as a repeated start and makes no new
  // handle.
  EXPECT_TRUE(rig.start(kBundle).ok());
  EXPECT_EQ(rig.started.size(), 1u);
}

// A start checks, makes the watch, then checks again before recording it. The during_start hook
// acts in that gap, and a start that loses there must stop the watch it has just made.
TEST(WatchRegistry, RaceWindowsOfStart) {
  {
    SCOPED_TRACE("the epoch rises while the watch is being made");
    RegistryRig rig;
    rig.during_start = [&] { rig.raise_epoch(); };
    EXPECT_EQ(rig.start(kDropboxBundle).error(), "stale account transition");
    ASSERT_EQ(rig.started.size(), 1u);
    EXPECT_TRUE(rig.started[0].stop_sender->try_receive());  // no watch is left running
    EXPECT_EQ(rig.watch_count(), 0u);
    EXPECT_EQ(rig.sink->size(), 0u);  // a refused start emits nothing
  }
  {
    SCOPED_TRACE("another start of the same path wins meanwhile");
    RegistryRig rig;
    rig.during_start = [&] {
      rig.during_start = nullptr;
      ASSERT_TRUE(rig.start(kDropboxBundle).ok());
    };
    EXPECT_TRUE(rig.start(kDropboxBundle).ok());
    // The nested start finished inside the outer one's hook, so index 0 is the winner and index 1
    // the outer start.
    ASSERT_EQ(rig.started.size(), 2u);
    EXPECT_FALSE(rig.started[0].stop_sender->try_receive());  // the winner runs
    EXPECT_TRUE(rig.started[1].stop_sender->try_receive());   // the loser's own watch is stopped
    EXPECT_EQ(rig.watch_count(), 1u);
    EXPECT_EQ(rig.sink->named(kWatcherError).size(), 1u);  // only the winner advises
  }
  {
    SCOPED_TRACE("another epoch's start wins meanwhile");
    RegistryRig rig;
    rig.during_start = [&] {
      rig.during_start = nullptr;
      // The entry is put in by hand under epoch 9 with an empty handle, so the only handle in
      // started is that of the refused start.
      rig.state.watchers.lock()->emplace(kBundle, WatcherEntry{{}, kBundle, 9});
    };
    EXPECT_EQ(rig.start(kBundle).error(), kOtherTransition);
    EXPECT_TRUE(rig.started[0].stop_sender->try_receive());
  }
}

TEST(WatchRegistry, StopRules) {
  RegistryRig rig;
  ASSERT_TRUE(rig.start(kBundle).ok());
  // An unwatched path answers false and not an error, so stopping twice does no harm.
  EXPECT_FALSE(*stop_watcher(rig.state, "/not/watched", std::nullopt));
  EXPECT_FALSE(*stop_watcher(rig.state, kBundle, 4));  // another owner: left running
  EXPECT_FALSE(rig.started[0].stop_sender->try_receive());
  EXPECT_EQ(*get_watched_paths(rig.state), std::vector<std::string>{kBundle});
  EXPECT_TRUE(*stop_watcher(rig.state, kBundle, std::nullopt));  // whoever owns it
  EXPECT_TRUE(rig.started[0].stop_sender->try_receive());
  EXPECT_TRUE(get_watched_paths(rig.state)->empty());
}

TEST(WatchRegistry, RemoveSource) {
  {
    SCOPED_TRACE("no store: the watch is stopped, restarted under the same epoch, the error answered");
    RegistryRig rig;
    ASSERT_TRUE(rig.start(kBundle).ok());
    // The rig's state has no store, so removal fails after the watch was already stopped, and a
    // second handle must take its place.
    EXPECT_EQ(remove_source(rig.app, rig.env, kBundle, 0, rig.starter).error(), "local metadata store is unavailable");
    ASSERT_EQ(rig.started.size(), 2u);
    EXPECT_TRUE(rig.started[0].stop_sender->try_receive());
    EXPECT_FALSE(rig.started[1].stop_sender->try_receive());
    EXPECT_EQ(rig.owner_of(kBundle), 0u);
    EXPECT_EQ(remove_source(rig.app, rig.env, kBundle, 3, rig.starter).error(), "stale account transition");
  }
  {
    SCOPED_TRACE("no store and the restart fails too");
    RegistryRig rig;
    ASSERT_TRUE(rig.start(kBundle).ok());
    // With the bundle gone, the restart fails the existence check that the first start passed,
    // which leaves no watch and gives the longer error.
    rig.fs->remove(kBundle);
    EXPECT_EQ(remove_source(rig.app, rig.env, kBundle, 0, rig.starter).error(),
              "local metadata store is unavailable; watcher could not be restored, retry or restart Quenbrix");
    EXPECT_EQ(rig.watch_count(), 0u);
  }
  {
    SCOPED_TRACE("with a store: no stored source answers false, and the watch is stopped");
    RegistryRig rig;
    test::TempDir dir;
    auto db = store::open_store_for_setup(dir.path());
    ASSERT_TRUE(db.has_value());
    *rig.state.db.lock() = std::make_shared<store::MetadataDb>(std::move(*db));
    ASSERT_TRUE(rig.start(kBundle).ok());
    EXPECT_FALSE(*remove_source(rig.app, rig.env, kBundle, 0, rig.starter));
    EXPECT_EQ(rig.watch_count(), 0u);
    // Finding no stored source is an answer and not a failure, so nothing is restarted.
    EXPECT_EQ(rig.started.size(), 1u);

    SourceSettings settings;
    EXPECT_EQ(update_source_settings(rig.app, kBundle, std::nullopt, settings, true, 0).error(),
              "source is no longer linked");
    // The source is missing here as well, yet the epoch error is the one answered: the epoch is
    // checked first.
    EXPECT_EQ(update_source_settings(rig.app, kBundle, std::nullopt, settings, true, 2).error(),
              "stale account transition");
  }
}

TEST(WatchStart, StartFunctionsRefuseWhatTheyCannotWatch) {
  RegistryRig rig;
  // The copy shares the rig's fakes, so files written through rig.fs are seen by the watches
  // started below.
  auto env = std::make_shared<WatchEnv>(rig.env);
  auto* notifiers = static_cast<FakeNotifierFactory*>(env->notifiers.get());
  rig.fs->write_file("/books/Pilot.FDX", "x");
  rig.fs->write_file("/books/notes.txt", "x");
  EXPECT_EQ(start_fdx_watch("/books/None.fdx", env, 0).error(), "FDX file not found: /books/None.fdx");
  EXPECT_EQ(start_fdx_watch("/books/notes.txt", env, 0).error(), "Expected .fdx extension: /books/notes.txt");
  EXPECT_EQ(start_scrivener_watch("/books", env, 0).error(), "Files/Data directory not found in /books");
  // Only the next creation fails; the starts after this one get a notifier.
  notifiers->fail_next_create("no more instances");
  EXPECT_EQ(start_scrivener_watch(kBundle, env, 0).error(), "Failed to create watcher: no more instances");

  // A stop right away ends the thread at its next pass; the handle never waits for it.
  auto fdx = start_fdx_watch("/books/Pilot.FDX", env, 4);
  ASSERT_TRUE(fdx.ok());
  auto watches = notifiers->last()->watches();
  ASSERT_EQ(watches.size(), 1u);
  // The folder is watched, not the script itself, and without its subfolders.
  EXPECT_EQ(watches[0].folder, "/books");
  EXPECT_FALSE(watches[0].recursive);
  EXPECT_EQ(fdx->epoch_cell->load(), 4u);
  fdx->stop_sender->send();
  // The notifier's destruction shows that the thread has ended. Wait for it before the next start,
  // since last() then answers the newer notifier.
  EXPECT_TRUE(test::eventually([&] { return notifiers->last()->destroyed(); }));

  // A script that is a link to another folder: saves through the target show only there.
  rig.fs->write_file("/drafts/real/Pilot.fdx", "x");
  rig.fs->make_link("/books/Link.fdx", "/drafts/real/Pilot.fdx");
  auto linked = start_fdx_watch("/books/Link.fdx", env, 0);
  ASSERT_TRUE(linked.ok());
  watches = notifiers->last()->watches();
  ASSERT_EQ(watches.size(), 2u);
  EXPECT_EQ(watches[0].folder, "/books");
  EXPECT_EQ(watches[1].folder, "/drafts/real");
  linked->stop_sender->send();
  EXPECT_TRUE(test::eventually([&] { return notifiers->last()->destroyed(); }));

  auto bundle = start_scrivener_watch(kBundle, env, 0);
  ASSERT_TRUE(bundle.ok());
  watches = notifiers->last()->watches();
  ASSERT_EQ(watches.size(), 2u);
  // The bundle folder first: at the watch limit the walk of Files/Data must not leave it out.
  EXPECT_EQ(watches[0].folder, kBundle);
  EXPECT_FALSE(watches[0].recursive);
  EXPECT_EQ(watches[1].folder, std::string(kBundle) + "/Files/Data");
  EXPECT_TRUE(watches[1].recursive);
  bundle->stop_sender->send();
  EXPECT_TRUE(test::eventually([&] { return notifiers->last()->destroyed(); }));

  EXPECT_TRUE(readers::has_extension_ignore_case("/x/Pilot.fDx", "fdx"));
  // A name that is only ".fdx" has no extension, and in the next line the extension of a parent
  // folder does not count.
  EXPECT_FALSE(readers::has_extension_ignore_case("/x/.fdx", "fdx"));
  EXPECT_FALSE(readers::has_extension_ignore_case("/x.fdx/Novel.scriv", "fdx"));
}

}  // namespace
}  // namespace qc::watch

namespace qc::watch {
namespace {

TEST(WatchStart, NotifierPathsComeBackWithoutTheirLongPathPrefix) {
  // A drive path just loses its prefix, while the UNC form must get its two leading backslashes
  // back: \\?\UNC\s\h\y becomes \\s\h\y.
  auto back = strip_event_path_prefixes(
      WatchEvent{WatchEventKind::Modify, {"\\\\?\\C:\\b\\x.rtf", "\\\\?\\UNC\\s\\h\\y"}}, "/watched");
  EXPECT_EQ(back.event.paths, (std::vector<fs::path>{"C:\\b\\x.rtf", "\\\\s\\h\\y"}));
  EXPECT_FALSE(back.notifier_error);
  // A notifier failure carries no path, so it becomes an event of kind Other on the watched
  // folder, with notifier_error set to tell it from a real change.
  auto err = strip_event_path_prefixes(fail("lost", kNotifierEventsLost), "/watched/Files/Data");
  EXPECT_TRUE(err.notifier_error);
  EXPECT_EQ(err.event.kind, WatchEventKind::Other);
  EXPECT_EQ(err.event.paths, (std::vector<fs::path>{"/watched/Files/Data"}));
}

}  // namespace
}  // namespace qc::watch
