#include "watch/inotify_notifier.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include "testing/fake_clock.h"
#include "testing/limited_inotify_kernel.h"
#include "testing/recording_event_sink.h"
#include "watch/events.h"
#include "watch/scrivener_watch_loop.h"
#include "watch_test_support.h"

namespace qc::watch {
namespace {

using qc::testing::FakeClock;
using qc::testing::LimitedInotifyKernel;
using qc::testing::RecordingEventSink;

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
  // The texts of the watch-limit notices so far.
  std::vector<std::string> limit_notices() {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& r : results_) {
      auto* err = std::get_if<Error>(&r);
      if (err && err->code == kNotifierWatchLimit) out.push_back(err->text);
    }
    return out;
  }
  std::size_t roots_lost() {
    std::lock_guard lock(mu_);
    return std::count_if(results_.begin(), results_.end(), [](const NotifierNotice& r) {
      auto* err = std::get_if<Error>(&r);
      return err && err->code == kNotifierRootLost;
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

std::shared_ptr<InotifyHub> open_hub(std::shared_ptr<InotifyKernel> kernel = nullptr) {
  auto hub = InotifyHub::open(std::move(kernel));
  if (!hub) ADD_FAILURE() << hub.error();
  return hub ? hub.value() : nullptr;
}

std::unique_ptr<Notifier> make(InotifyHub& hub, Inbox& inbox) {
  auto n = hub.create(inbox.handler());
  return std::move(n).value();
}

TEST(InotifyNotifier, SavePatternsOfWritersProgramsAreSeen) {
  test::TempDir dir;
  auto hub = open_hub();
  Inbox inbox;
  auto n = make(*hub, inbox);
  test::write_file(dir.path() / "Script.fdx", "one");
  ASSERT_TRUE(n->watch(dir.path(), false).ok());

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
  ASSERT_TRUE(n->watch(dir.path() / "Data", true).ok());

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
  ASSERT_TRUE(na->watch(dir.path(), false).ok());
  ASSERT_TRUE(nb->watch(dir.path(), false).ok());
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
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().find("os error 2"), std::string::npos) << st.error();
  EXPECT_FALSE(n->unwatch(dir.path() / "Data").ok());  // not watched

  ASSERT_TRUE(n->watch(dir.path() / "Data", true).ok());
  ASSERT_TRUE(n->unwatch(dir.path() / "Data").ok());
  EXPECT_EQ(hub->kernel_watch_count(), 0u);
  ASSERT_TRUE(n->watch(dir.path() / "Data", true).ok());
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
    ASSERT_TRUE(n->watch(data, true).ok());

    // A folder inside the watch going is an ordinary change, not a lost watch.
    fs::remove_all(data / "doc");
    EXPECT_TRUE(inbox.wait_for(data / "doc", WatchEventKind::Remove));
    EXPECT_EQ(inbox.roots_lost(), 0u);

    c.replace(data);
    EXPECT_TRUE(test::eventually([&] { return inbox.roots_lost() > 0; }));

    // What the loop does with it: the renewed watch sees saves in the new folder.
    ASSERT_TRUE(n->unwatch(data).ok());
    ASSERT_TRUE(n->watch(data, true).ok());
    test::write_file(data / "after.rtf", "x");
    EXPECT_TRUE(inbox.wait_for(data / "after.rtf"));
  }
}

TEST(InotifyNotifier, FoldersPastTheWatchLimitAreReportedOnceAndWatchedOnceWatchesAreFree) {
  struct Case {
    int refusal;
    const char* names;  // what the notice must name
  };
  for (const auto& c : {Case{ENOSPC, "fs.inotify.max_user_watches"}, Case{ENOMEM, "no memory left"}}) {
    SCOPED_TRACE(c.refusal);
    test::TempDir dir;
    const fs::path data = dir.path() / "Data";
    fs::create_directories(data / "old");
    auto kernel = std::make_shared<LimitedInotifyKernel>(2, c.refusal);
    auto hub = open_hub(kernel);
    Inbox inbox;
    auto n = make(*hub, inbox);
    ASSERT_TRUE(n->watch(data, true).ok());
    EXPECT_EQ(hub->kernel_watch_count(), 2u);

    // Two documents added past the limit: one notice for the watch, none for the second folder.
    test::write_file(data / "new1" / "content.rtf", "1");
    test::write_file(data / "new2" / "content.rtf", "2");
    ASSERT_TRUE(test::eventually([&] { return hub->unwatched_folder_count() == 2; }));
    auto notices = inbox.limit_notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find(c.names), std::string::npos) << notices[0];

    // Retrying while the limit still holds reports nothing more and tries one folder only.
    const auto refused = kernel->refusals();
    n->retry_unwatched();
    n->retry_unwatched();
    EXPECT_EQ(kernel->refusals(), refused + 2);
    EXPECT_EQ(inbox.limit_notices().size(), 1u);
    EXPECT_EQ(hub->unwatched_folder_count(), 2u);

    // Watches freed: both folders are watched, and what was saved in them meanwhile is named.
    kernel->set_limit(4);
    n->retry_unwatched();
    EXPECT_EQ(hub->unwatched_folder_count(), 0u);
    EXPECT_EQ(hub->kernel_watch_count(), 4u);
    EXPECT_TRUE(inbox.wait_for(data / "new1" / "content.rtf", WatchEventKind::Create));
    EXPECT_TRUE(inbox.wait_for(data / "new2" / "content.rtf", WatchEventKind::Create));
    test::write_file(data / "new2" / "later.rtf", "3");
    EXPECT_TRUE(inbox.wait_for(data / "new2" / "later.rtf", WatchEventKind::Modify));

    // The state cleared: meeting the limit again is reported again.
    fs::create_directories(data / "new3");
    EXPECT_TRUE(test::eventually([&] { return inbox.limit_notices().size() == 2; }));
    EXPECT_EQ(hub->unwatched_folder_count(), 1u);
  }
}

TEST(InotifyNotifier, AWatchStartedPastTheLimitWatchesWhatItCanAndANestedFolderWaitsForItsParent) {
  test::TempDir dir;
  const fs::path data = dir.path() / "Data";
  fs::create_directories(data / "a" / "deep");
  fs::create_directories(data / "b");
  auto kernel = std::make_shared<LimitedInotifyKernel>(1);
  auto hub = open_hub(kernel);
  Inbox inbox;
  auto n = make(*hub, inbox);
  // The folder itself cannot be watched: the watch fails with the limit's name in its text.
  auto other = make(*hub, inbox);
  ASSERT_TRUE(other->watch(dir.path(), false).ok());
  auto st = n->watch(data, true);
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().find("fs.inotify.max_user_watches"), std::string::npos) << st.error();
  EXPECT_TRUE(inbox.limit_notices().empty());
  other.reset();

  // Its subfolders cannot: the watch starts, with one notice, and waits for them.
  ASSERT_TRUE(n->watch(data, true).ok());
  EXPECT_EQ(inbox.limit_notices().size(), 1u);
  EXPECT_EQ(hub->unwatched_folder_count(), 2u);  // a and b; a/deep is reached through a
  // A retry that gets one more watch takes a, and notes a/deep in its place without a notice.
  kernel->set_limit(2);
  n->retry_unwatched();
  EXPECT_EQ(hub->kernel_watch_count(), 2u);
  EXPECT_EQ(hub->unwatched_folder_count(), 2u);
  EXPECT_EQ(inbox.limit_notices().size(), 1u);
  kernel->set_limit(10);
  n->retry_unwatched();
  EXPECT_EQ(hub->unwatched_folder_count(), 0u);
  EXPECT_EQ(hub->kernel_watch_count(), 4u);
  test::write_file(data / "a" / "deep" / "content.rtf", "x");
  EXPECT_TRUE(inbox.wait_for(data / "a" / "deep" / "content.rtf"));
  // A folder deleted while it waits is forgotten, not retried for ever.
  kernel->set_limit(4);
  fs::create_directories(data / "c");
  ASSERT_TRUE(test::eventually([&] { return hub->unwatched_folder_count() == 1; }));
  fs::remove_all(data / "c");
  n->retry_unwatched();
  EXPECT_EQ(hub->unwatched_folder_count(), 0u);
}

// The kernel's own limit, met for real: a private user namespace has its own inotify watch limit
// (/proc/sys/user/max_inotify_watches of that namespace), so a forked child can set it low
// without touching the limit of the machine. Where namespaces are not allowed the test skips.
constexpr int kNoPrivateLimit = 77;

bool write_text(const char* path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  out.flush();
  return static_cast<bool>(out);
}

// A private watch limit of its own for the forked child; false where namespaces are not allowed.
bool enter_private_watch_limit(int limit) {
  const auto uid = ::getuid();
  const auto gid = ::getgid();
  if (::unshare(CLONE_NEWUSER) != 0) return false;
  write_text("/proc/self/setgroups", "deny");
  return write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
         write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1") &&
         write_text("/proc/sys/user/max_inotify_watches", std::to_string(limit));
}

// Runs in the child; answers 0 when everything held, else the number of the check that failed.
int meet_the_real_limit(const fs::path& data) {
  if (!enter_private_watch_limit(2)) return kNoPrivateLimit;
  auto opened = InotifyHub::open();
  if (!opened) return 1;
  auto hub = opened.value();
  Inbox inbox;
  auto n = make(*hub, inbox);
  if (!n->watch(data, true).ok() || hub->kernel_watch_count() != 2) return 2;
  test::write_file(data / "new1" / "content.rtf", "1");
  test::write_file(data / "new2" / "content.rtf", "2");
  if (!test::eventually([&] { return hub->unwatched_folder_count() == 2; })) return 3;
  auto notices = inbox.limit_notices();
  if (notices.size() != 1 || notices[0].find("fs.inotify.max_user_watches") == std::string::npos) return 4;
  n->retry_unwatched();
  if (inbox.limit_notices().size() != 1 || hub->unwatched_folder_count() != 2) return 5;
  if (!write_text("/proc/sys/user/max_inotify_watches", "8")) return 6;
  n->retry_unwatched();
  if (hub->unwatched_folder_count() != 0 || hub->kernel_watch_count() != 4) return 7;
  if (!inbox.wait_for(data / "new2" / "content.rtf", WatchEventKind::Create)) return 8;
  test::write_file(data / "new2" / "later.rtf", "3");
  if (!inbox.wait_for(data / "new2" / "later.rtf")) return 9;
  return 0;
}

// A bundle watch started and then renewed at the limit, in the child: the start succeeds, the
// limit is reported once, and saves of the documents that are watched are still reported.
int watch_a_bundle_at_the_real_limit(const fs::path& books) {
  // The bundle folder, Files/Data and two of the four document folders.
  if (!enter_private_watch_limit(4)) return kNoPrivateLimit;
  auto opened = InotifyHub::open();
  if (!opened) return 10;
  auto clock = std::make_shared<FakeClock>();
  auto sink = std::make_shared<RecordingEventSink>();
  auto env = std::make_shared<WatchEnv>(
      WatchEnv{clock, std::make_shared<PosixFileSystem>(), opened.value(), sink, nullptr, nullptr});
  env->load_binder = [](const fs::path&) -> BinderLoadResult { return std::vector<BinderWatchItem>{}; };
  const fs::path bundle = books / "Novel.scriv";
  auto parts = prepare_scrivener_watch(bundle.string(), env, 1);
  if (!parts.ok()) return 11;
  ScrivenerWatchLoop loop(std::move(parts).value());
  auto limit_reports = [&] {
    std::size_t n = 0;
    for (const auto& e : sink->named(kWatcherError)) n += e.payload["code"] == "watch_limit";
    return n;
  };
  auto run = [&](double seconds) {
    const auto end = clock->steady_now() + std::chrono::duration_cast<Nanos>(std::chrono::duration<double>(seconds));
    while (clock->steady_now() < end) {
      std::this_thread::sleep_for(2ms);
      loop.pass();
    }
  };
  auto save_every_document = [&](const std::string& text) {
    for (const char* u : {"A", "B", "C", "D"}) test::write_file(bundle / "Files" / "Data" / u / "content.rtf", text);
  };
  // Each phase: the limit met once, then a save of every document reaches the writer for those
  // that are watched (the others wait for a free watch).
  auto phase = [&](int first_check) {
    run(10);  // the rescan that the limit asks for
    if (limit_reports() != 1) return first_check;
    sink->clear();
    save_every_document("{\\rtf1 saved " + std::to_string(first_check) + "}");
    run(10);
    if (sink->named(kScrivenerChangesDetected).size() != 1) return first_check + 1;
    if (sink->named(kScrivenerChangesDetected)[0].payload["changed_uuids"].empty()) return first_check + 2;
    if (limit_reports() != 0) return first_check + 3;
    sink->clear();
    return 0;
  };
  if (int failed = phase(12)) return failed;
  // The folder holding the bundle replaced by a copy: the watches are renewed at the limit.
  fs::rename(books, fs::path(books.string() + ".old"));
  fs::copy(fs::path(books.string() + ".old"), books, fs::copy_options::recursive);
  if (int failed = phase(20)) return failed;
  return 0;
}

TEST(InotifyNotifier, ABundleWatchAtTheKernelsOwnLimitStartsReportsOnceAndStillSeesSaves) {
  test::TempDir dir;
  const fs::path books = dir.path() / "books";
  test::write_file(books / "Novel.scriv" / "Novel.scrivx", "<ScrivenerProject/>");
  for (const char* u : {"A", "B", "C", "D"}) {
    test::write_file(books / "Novel.scriv" / "Files" / "Data" / u / "content.rtf", "{\\rtf1 first}");
  }
  const int code = test::exit_code_in_child([&] { return watch_a_bundle_at_the_real_limit(books); });
  if (code == kNoPrivateLimit) GTEST_SKIP() << "no private user namespace with its own watch limit";
  EXPECT_EQ(code, 0) << "check " << code << " failed in the child";
}

TEST(InotifyNotifier, TheKernelsOwnWatchLimitIsMetAndLeftInAPrivateNamespace) {
  test::TempDir dir;
  const fs::path data = dir.path() / "Data";
  fs::create_directories(data / "old");
  const int code = test::exit_code_in_child([&] { return meet_the_real_limit(data); });
  if (code == kNoPrivateLimit) GTEST_SKIP() << "no private user namespace with its own watch limit";
  EXPECT_EQ(code, 0) << "check " << code << " failed in the child";
}

}  // namespace
}  // namespace qc::watch
