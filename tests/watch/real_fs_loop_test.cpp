// The watch loops over the machine's file system and the real notifier, on virtual time: what a
// replaced folder or a symbolic link does to a watch only shows with the kernel's own watches.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "testing/fake_clock.h"
#include "testing/recording_event_sink.h"
#include "watch/events.h"
#include "watch/fdx_watch_loop.h"
#include "watch/inotify_notifier.h"
#include "watch/scrivener_watch_loop.h"
#include "watch_test_support.h"

namespace qc::watch {
namespace {

using qc::testing::FakeClock;
using qc::testing::RecordingEventSink;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct RealRig {
  test::TempDir dir;
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::shared_ptr<RecordingEventSink> sink = std::make_shared<RecordingEventSink>();
  std::shared_ptr<WatchEnv> env;

  RealRig() {
    auto hub = InotifyHub::open();
    if (!hub) ADD_FAILURE() << hub.error();
    env = std::make_shared<WatchEnv>(
        WatchEnv{clock, std::make_shared<PosixFileSystem>(), hub ? hub.value() : nullptr, sink, nullptr, nullptr});
    env->load_binder = [](const fs::path&) -> BinderLoadResult { return std::vector<BinderWatchItem>{}; };
  }

  // Runs passes (each after a short real pause, so the kernel's events are in) until `count`
  // events of that name were emitted or `seconds` of virtual time have gone.
  template <class Loop>
  bool run_until(Loop& loop, std::string_view name, std::size_t count, double seconds = 15) {
    const auto end = clock->steady_now() + std::chrono::duration_cast<Nanos>(std::chrono::duration<double>(seconds));
    while (clock->steady_now() < end) {
      std::this_thread::sleep_for(2ms);
      loop.pass();
      if (sink->named(name).size() >= count) return true;
    }
    return false;
  }
  // Moves a folder away and puts a copy back, as a restore, a sync client or a checkout does.
  static void replace_with_copy(const fs::path& folder) {
    fs::path away = folder;
    away += ".old";
    fs::rename(folder, away);
    fs::copy(away, folder, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }
};

TEST(RealFsLoops, AReplacedFolderAboveTheBundleIsWatchedAgain) {
  RealRig rig;
  const fs::path books = rig.dir.path() / "books";
  const fs::path bundle = books / "Novel.scriv";
  test::write_file(bundle / "Novel.scrivx", "<ScrivenerProject/>");
  test::write_file(bundle / "Files" / "Data" / "A" / "content.rtf", "{\\rtf1 a1}");
  auto parts = prepare_scrivener_watch(bundle.string(), rig.env, 7);
  ASSERT_TRUE(parts.ok()) << parts.error();
  ScrivenerWatchLoop loop(std::move(parts).value());
  test::write_file(bundle / "Files" / "Data" / "A" / "content.rtf", "{\\rtf1 a2}");
  ASSERT_TRUE(rig.run_until(loop, kScrivenerChangesDetected, 1));

  RealRig::replace_with_copy(books);
  rig.run_until(loop, kScrivenerChangesDetected, 2, 10);  // the copy is looked at; nothing changed in it
  rig.sink->clear();
  // The copy moved away is no manuscript any more; the one at the path is.
  test::write_file(rig.dir.path() / "books.old" / "Novel.scriv" / "Files" / "Data" / "A" / "content.rtf",
                   "{\\rtf1 old}");
  EXPECT_FALSE(rig.run_until(loop, kScrivenerChangesDetected, 1, 8)) << "a save in the copy moved away";
  test::write_file(bundle / "Files" / "Data" / "A" / "content.rtf", "{\\rtf1 a3}");
  ASSERT_TRUE(rig.run_until(loop, kScrivenerChangesDetected, 1));
  EXPECT_EQ(rig.sink->named(kScrivenerChangesDetected)[0].payload["changed_uuids"], Json::array({"A"}));
  EXPECT_TRUE(rig.sink->named(kWatcherError).empty()) << rig.sink->named(kWatcherError)[0].payload.dump();
}

TEST(RealFsLoops, AReplacedFolderAboveTheScreenplayIsWatchedAgain) {
  RealRig rig;
  // The folder above the screenplay's own: its watch gets no event when that one is replaced.
  const fs::path scripts = rig.dir.path() / "scripts";
  const fs::path script = scripts / "show" / "Pilot.fdx";
  test::write_file(script, "<FinalDraft>1</FinalDraft>");
  auto parts = prepare_fdx_watch(script.string(), rig.env, 7);
  ASSERT_TRUE(parts.ok()) << parts.error();
  FdxWatchLoop loop(std::move(parts).value());
  test::write_file(script, "<FinalDraft>2</FinalDraft>");
  ASSERT_TRUE(rig.run_until(loop, kFdxChangesDetected, 1));

  RealRig::replace_with_copy(scripts);
  rig.run_until(loop, kFdxChangesDetected, 2, 5);
  rig.sink->clear();
  test::write_file(rig.dir.path() / "scripts.old" / "show" / "Pilot.fdx", "<FinalDraft>old</FinalDraft>");
  EXPECT_FALSE(rig.run_until(loop, kFdxChangesDetected, 1, 5)) << "a save in the folder moved away";
  test::write_file(script, "<FinalDraft>3</FinalDraft>");
  EXPECT_TRUE(rig.run_until(loop, kFdxChangesDetected, 1));
}

TEST(RealFsLoops, ALinkedScreenplayBesideItsTargetIsSeenAndFollowedWhenRepointed) {
  RealRig rig;
  const fs::path scripts = rig.dir.path() / "scripts";
  const fs::path link = scripts / "Pilot.fdx";
  test::write_file(scripts / "Pilot-v3.fdx", "<FinalDraft>v3</FinalDraft>");
  fs::create_symlink("Pilot-v3.fdx", link);
  auto parts = prepare_fdx_watch(link.string(), rig.env, 7);
  ASSERT_TRUE(parts.ok()) << parts.error();
  FdxWatchLoop loop(std::move(parts).value());

  test::write_file(scripts / "Pilot-v3.fdx", "<FinalDraft>v3, saved</FinalDraft>");
  ASSERT_TRUE(rig.run_until(loop, kFdxChangesDetected, 1)) << "a save through a link to a file beside it";

  // Repointed as a writer's tool does it: a new link renamed over the old one.
  test::write_file(scripts / "Pilot-v4.fdx", "<FinalDraft>v4</FinalDraft>");
  fs::create_symlink("Pilot-v4.fdx", scripts / "next-link");
  fs::rename(scripts / "next-link", link);
  ASSERT_TRUE(rig.run_until(loop, kFdxChangesDetected, 2)) << "the repointed link reads the new target";
  test::write_file(scripts / "Pilot-v4.fdx", "<FinalDraft>v4, saved</FinalDraft>");
  ASSERT_TRUE(rig.run_until(loop, kFdxChangesDetected, 3)) << "a save to the new target";
  test::write_file(scripts / "Pilot-v3.fdx", "<FinalDraft>v3, an old draft edited</FinalDraft>");
  EXPECT_FALSE(rig.run_until(loop, kFdxChangesDetected, 4, 5)) << "the old target is no longer the screenplay";
}

constexpr int kCannotDropPrivileges = 77;

// Runs in a child that reads files as an ordinary user does; 0 when everything held, else the
// number of the check that failed.
int watch_a_bundle_with_an_unreadable_folder() {
  if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return kCannotDropPrivileges;
  if (::geteuid() == 0) return kCannotDropPrivileges;
  RealRig rig;
  const fs::path bundle = rig.dir.path() / "Novel.scriv";
  const fs::path data = bundle / "Files" / "Data";
  test::write_file(bundle / "Novel.scrivx", "<ScrivenerProject/>");
  test::write_file(data / "A" / "content.rtf", "{\\rtf1 a}");
  test::write_file(data / "B" / "content.rtf", "{\\rtf1 b}");
  if (::chmod((data / "B").c_str(), 0) != 0) return 1;
  auto parts = prepare_scrivener_watch(bundle.string(), rig.env, 7);
  if (!parts.ok()) return 2;  // one unreadable document folder must not fail the whole start
  ScrivenerWatchLoop loop(std::move(parts).value());
  rig.run_until(loop, kWatcherError, 2, 2);
  auto errors = rig.sink->named(kWatcherError);
  if (errors.size() != 1 || errors[0].payload["code"] != "permission_denied") return 3;
  if (errors[0].payload["path"] != (data / "B").string()) return 4;
  test::write_file(data / "A" / "content.rtf", "{\\rtf1 a2}");
  if (!rig.run_until(loop, kScrivenerChangesDetected, 1)) return 5;
  rig.sink->clear();
  // Its permission given back, the folder is watched, and what it holds is read.
  if (::chmod((data / "B").c_str(), 0755) != 0) return 6;
  if (!rig.run_until(loop, kScrivenerChangesDetected, 1)) return 7;
  if (rig.sink->named(kScrivenerChangesDetected)[0].payload["changed_uuids"] != Json::array({"B"})) return 8;
  test::write_file(data / "B" / "content.rtf", "{\\rtf1 b2}");
  if (!rig.run_until(loop, kScrivenerChangesDetected, 2)) return 9;
  if (!rig.sink->named(kWatcherError).empty()) return 10;
  return 0;
}

TEST(RealFsLoops, AnUnreadableDocumentFolderIsSaidOnceAndWatchedOnceItCanBeRead) {
  const int code = test::exit_code_in_child(watch_a_bundle_with_an_unreadable_folder);
  if (code == kCannotDropPrivileges) GTEST_SKIP() << "cannot drop privileges to read as a user";
  EXPECT_EQ(code, 0) << "check " << code << " failed in the child";
}

}  // namespace
}  // namespace qc::watch
