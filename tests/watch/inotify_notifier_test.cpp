#include "watch/inotify_notifier.h"

#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include "watch_test_support.h"

namespace qc::watch {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Collects what a notifier delivers, for assertions from the test thread.
class Inbox {
 public:
  NotifierCallback handler() {
    return [this](NotifierNotice r) {
      std::lock_guard lock(mu_);
      results_.push_back(std::move(r));
      cv_.notify_all();
    };
  }
  // Waits (at most 3 s) for an event of this kind naming this path.
  bool wait_for(const fs::path& path, std::optional<WatchEventKind> kind = std::nullopt) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 3s, [&] { return seen_locked(path, kind); });
  }
  bool seen(const fs::path& path) {
    std::lock_guard lock(mu_);
    return seen_locked(path, std::nullopt);
  }
  std::size_t size() {
    std::lock_guard lock(mu_);
    return results_.size();
  }
  std::size_t roots_lost() {
    std::lock_guard lock(mu_);
    return std::count_if(results_.begin(), results_.end(), [](const NotifierNotice& r) {
      auto* err = std::get_if<NotifierError>(&r);
      return err && err->root_lost;
    });
  }

 private:
  bool seen_locked(const fs::path& path, std::optional<WatchEventKind> kind) {
    for (auto& r : results_) {
      auto* ev = std::get_if<WatchEvent>(&r);
      if (!ev || (kind && ev->kind != *kind)) continue;
      for (auto& p : ev->paths) {
        if (p == path) return true;
      }
    }
    return false;
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<NotifierNotice> results_;
};

std::shared_ptr<InotifyHub> open_hub() {
  auto hub = InotifyHub::open();
  if (auto* err = std::get_if<std::string>(&hub)) ADD_FAILURE() << *err;
  return std::get<std::shared_ptr<InotifyHub>>(hub);
}

std::unique_ptr<Notifier> make(InotifyHub& hub, Inbox& inbox) {
  auto n = hub.create(inbox.handler());
  return std::move(std::get<std::unique_ptr<Notifier>>(n));
}

TEST(InotifyNotifier, SavePatternsOfWritersProgramsAreSeen) {
  test::TempDir dir;
  auto hub = open_hub();
  Inbox inbox;
  auto n = make(*hub, inbox);
  test::write_file(dir.path() / "Script.fdx", "one");
  ASSERT_TRUE(n->watch(dir.path(), false).ok);

  test::write_file(dir.path() / "Script.fdx", "two");  // truncate and write
  EXPECT_TRUE(inbox.wait_for(dir.path() / "Script.fdx", WatchEventKind::Modify));

  test::write_file(dir.path() / "Script.fdx.tmp", "three");  // temp file renamed over the original
  fs::rename(dir.path() / "Script.fdx.tmp", dir.path() / "Script.fdx");
  EXPECT_TRUE(inbox.wait_for(dir.path() / "Script.fdx.tmp", WatchEventKind::Create));
  EXPECT_TRUE(inbox.wait_for(dir.path() / "Script.fdx", WatchEventKind::Modify));

  fs::remove(dir.path() / "Script.fdx");
  EXPECT_TRUE(inbox.wait_for(dir.path() / "Script.fdx", WatchEventKind::Remove));
}

TEST(InotifyNotifier, RecursiveWatchFollowsNewFolders) {
  test::TempDir dir;
  fs::create_directories(dir.path() / "Data" / "old");
  auto hub = open_hub();
  Inbox inbox;
  auto n = make(*hub, inbox);
  ASSERT_TRUE(n->watch(dir.path() / "Data", true).ok);

  test::write_file(dir.path() / "Data" / "old" / "content.rtf", "x");
  EXPECT_TRUE(inbox.wait_for(dir.path() / "Data" / "old" / "content.rtf"));

  // A folder made with its file at once: the file is named even when it beat the new watch.
  fs::create_directories(dir.path() / "Data" / "new" / "deep");
  test::write_file(dir.path() / "Data" / "new" / "deep" / "content.rtf", "y");
  EXPECT_TRUE(inbox.wait_for(dir.path() / "Data" / "new" / "deep" / "content.rtf"));
  // Later writes in the new folder come from its own watch.
  EXPECT_TRUE(test::eventually([&] { return hub->kernel_watch_count() == 4; }));
  test::write_file(dir.path() / "Data" / "new" / "deep" / "later.rtf", "z");
  EXPECT_TRUE(inbox.wait_for(dir.path() / "Data" / "new" / "deep" / "later.rtf"));

  // A folder moved in from outside is watched too.
  fs::create_directories(dir.path() / "outside" / "moved");
  fs::rename(dir.path() / "outside" / "moved", dir.path() / "Data" / "moved");
  EXPECT_TRUE(test::eventually([&] { return hub->kernel_watch_count() == 5; }));
  test::write_file(dir.path() / "Data" / "moved" / "content.rtf", "w");
  EXPECT_TRUE(inbox.wait_for(dir.path() / "Data" / "moved" / "content.rtf"));
}

TEST(InotifyNotifier, OneInstanceServesManyWatchesOfOneFolder) {
  test::TempDir dir;
  auto hub = open_hub();
  Inbox a, b;
  auto na = make(*hub, a);
  auto nb = make(*hub, b);
  ASSERT_TRUE(na->watch(dir.path(), false).ok);
  ASSERT_TRUE(nb->watch(dir.path(), false).ok);
  EXPECT_EQ(hub->kernel_watch_count(), 1u);

  test::write_file(dir.path() / "one.fdx", "1");
  EXPECT_TRUE(a.wait_for(dir.path() / "one.fdx"));
  EXPECT_TRUE(b.wait_for(dir.path() / "one.fdx"));

  // Dropping one notifier ends its watches only; the handler is not called afterwards.
  na.reset();
  const auto before = a.size();
  test::write_file(dir.path() / "two.fdx", "2");
  EXPECT_TRUE(b.wait_for(dir.path() / "two.fdx"));
  EXPECT_EQ(a.size(), before);
  EXPECT_EQ(hub->kernel_watch_count(), 1u);
  nb.reset();
  EXPECT_EQ(hub->kernel_watch_count(), 0u);
}

TEST(InotifyNotifier, UnwatchAndRewatchAndFailures) {
  test::TempDir dir;
  fs::create_directories(dir.path() / "Data");
  auto hub = open_hub();
  Inbox inbox;
  auto n = make(*hub, inbox);
  auto st = n->watch(dir.path() / "missing", true);
  ASSERT_FALSE(st.ok);
  EXPECT_NE(st.error.find("os error 2"), std::string::npos) << st.error;
  EXPECT_FALSE(n->unwatch(dir.path() / "Data").ok);  // not watched

  ASSERT_TRUE(n->watch(dir.path() / "Data", true).ok);
  ASSERT_TRUE(n->unwatch(dir.path() / "Data").ok);
  EXPECT_EQ(hub->kernel_watch_count(), 0u);
  ASSERT_TRUE(n->watch(dir.path() / "Data", true).ok);
  test::write_file(dir.path() / "Data" / "a.rtf", "a");
  EXPECT_TRUE(inbox.wait_for(dir.path() / "Data" / "a.rtf"));
}

TEST(InotifyNotifier, AWatchedFolderDeletedAndPutBackOrReplacedIsReportedAsLost) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& data)> replace;
  };
  const std::vector<Case> cases = {
      {"deleted and put back",
       [](const fs::path& data) {
         fs::remove_all(data);
         fs::create_directories(data);
       }},
      {"a copy renamed into place",
       [](const fs::path& data) {
         fs::create_directories(data.parent_path() / "copy");
         fs::rename(data, data.parent_path() / "old");
         fs::rename(data.parent_path() / "copy", data);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const fs::path data = dir.path() / "Data";
    fs::create_directories(data / "doc");
    auto hub = open_hub();
    Inbox inbox;
    auto n = make(*hub, inbox);
    ASSERT_TRUE(n->watch(data, true).ok);

    // A folder inside the watch going is an ordinary change, not a lost watch.
    fs::remove_all(data / "doc");
    EXPECT_TRUE(inbox.wait_for(data / "doc", WatchEventKind::Remove));
    EXPECT_EQ(inbox.roots_lost(), 0u);

    c.replace(data);
    EXPECT_TRUE(test::eventually([&] { return inbox.roots_lost() > 0; }));

    // What the loop does with it: the renewed watch sees saves in the new folder.
    ASSERT_TRUE(n->unwatch(data).ok);
    ASSERT_TRUE(n->watch(data, true).ok);
    test::write_file(data / "after.rtf", "x");
    EXPECT_TRUE(inbox.wait_for(data / "after.rtf"));
  }
}

}  // namespace
}  // namespace qc::watch
