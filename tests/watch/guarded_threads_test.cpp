// The watcher threads' entries: a panic ends that thread alone and reaches the one panic hook;
// an ordinary failure of a pass is still the watch's own "watcher:error", and the watch goes on.
#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/panic.h"
#include "env/probe.h"
#include "loop_rig.h"
#include "watch/events.h"
#include "watch/item_link.h"
#include "watch_test_support.h"

namespace qc::watch {
namespace {

const fs::path kBundle = "/books/Novel.scriv";
const fs::path kData = "/books/Novel.scriv/Files/Data";
const fs::path kManifest = "/books/Novel.scriv/Novel.scrivx";

// The hook runs on whichever thread panicked while the test thread reads the list, so both sides
// take this lock.
std::mutex seen_mutex;
std::vector<std::string> seen;  // "message@file", as the hook got them

// Keeps the text in strings of its own and cuts the folder from the file name, so the expectation
// does not depend on where the sources were built. Without a slash, rfind gives npos, npos + 1 is
// 0 and the whole name stays.
void remember(const PanicInfo& info) {
  const std::string file(info.file);
  std::lock_guard lock(seen_mutex);
  seen.push_back(std::string(info.message) + "@" + file.substr(file.rfind('/') + 1));
}

// Returns a copy, so the caller can compare it without holding the lock.
std::vector<std::string> panics() {
  std::lock_guard lock(seen_mutex);
  return seen;
}

class GuardedWatcherThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard lock(seen_mutex);
      seen.clear();
    }
    set_panic_hook(&remember);
  }
  // The hook is shared by the whole process, so it is taken out again before other tests run.
  void TearDown() override { set_panic_hook(nullptr); }
};

TEST_F(GuardedWatcherThreads, APanicInAPassEndsOnlyItsWatchAndReachesTheHook) {
  struct Case {
    const char* name;
    bool panics;
  };
  // Both cases take the same path into the binder reader and differ only in how it fails.
  for (const auto& c : {Case{"a panic", true}, Case{"an ordinary failure", false}}) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(seen_mutex);
      seen.clear();
    }
    test::LoopRig rig;
    rig.fs->write_file(kData / "A" / "content.rtf", "{\\rtf1 A}");
    rig.fs->write_file(kManifest, "<ScrivenerProject/>");
    rig.env->load_binder = [&](const fs::path&) -> BinderLoadResult {
      if (c.panics) panic("binder index out of range");
      throw std::runtime_error("the binder reader failed");
    };
    auto handle = start_scrivener_watch(kBundle.string(), rig.env, 3);
    ASSERT_TRUE(handle.ok());
    auto notifier = rig.notifiers->last();
    // A change of the manifest makes the watch's own thread load the binder, so the failure
    // happens there and not in the test thread.
    notifier->deliver(WatchEvent{WatchEventKind::Modify, {kManifest}});

    if (c.panics) {
      // The thread has ended: it dropped its notifier, and nothing was reported as a watch error.
      EXPECT_TRUE(test::eventually([&] { return notifier->destroyed() && !panics().empty(); }));
      EXPECT_EQ(panics(), std::vector<std::string>{"binder index out of range@guarded_threads_test.cpp"});
      EXPECT_TRUE(rig.sink->named(kWatcherError).empty());
    } else {
      EXPECT_TRUE(test::eventually([&] { return !rig.sink->named(kWatcherError).empty(); }));
      // The notifier lives as long as the watch's thread, so its survival shows that the thread
      // outlived the exception. Only the stop below ends it.
      EXPECT_FALSE(notifier->destroyed());
      EXPECT_TRUE(panics().empty());
      handle->stop_sender->send();
      EXPECT_TRUE(test::eventually([&] { return notifier->destroyed(); }));
    }
  }
}

TEST_F(GuardedWatcherThreads, APanickingProbeIsReportedAndAnswersNothing) {
  ThreadProber prober;
  // True although the probe panicked: it counts as finished within the time allowed, and the panic
  // goes to the hook.
  EXPECT_TRUE(prober.run([] { panic("probe invariant"); }, std::chrono::seconds(3)));
  auto st = probe_source_reachable(
      "/books/Pilot.fdx", [](const std::string&) -> Status { panic("reachability invariant"); },
      std::chrono::seconds(3));
  // A check that panics gives no status, so the caller gets the error for an unreachable source.
  EXPECT_EQ(st.error(), "source unreachable");
  EXPECT_EQ(panics(), (std::vector<std::string>{"probe invariant@guarded_threads_test.cpp",
                                                "reachability invariant@guarded_threads_test.cpp"}));
}

}  // namespace
}  // namespace qc::watch
