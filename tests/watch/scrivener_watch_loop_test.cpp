#include "watch/scrivener_watch_loop.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "common/log.h"
#include "loop_rig.h"
#include "testing/faulty_file_system.h"
#include "watch/events.h"
#include "watch_test_support.h"

namespace qc::watch {
namespace {

using qc::testing::FaultyFileSystem;
using qc::testing::FsOp;

const fs::path kBundle = "/books/Novel.scriv";
const fs::path kData = "/books/Novel.scriv/Files/Data";
const fs::path kManifest = "/books/Novel.scriv/Novel.scrivx";

fs::path content(const std::string& uuid) { return kData / uuid / "content.rtf"; }

BinderWatchItem item(std::string uuid, std::string title, std::uint64_t position) {
  BinderWatchItem i;
  i.uuid = std::move(uuid);
  i.title = std::move(title);
  i.item_type = "Text";
  i.position = position;
  return i;
}

struct BundleRig : test::LoopRig {
  std::vector<BinderWatchItem> binder = {item("A", "One", 0), item("B", "Two", 1)};
  int binder_loads = 0;

  BundleRig() {
    for (auto u : {"A", "B", "C"}) fs->write_file(content(u), std::string("{\\rtf1 ") + u + "}");
    fs->write_file(kManifest, "<ScrivenerProject/>");
    env->load_binder = [this](const fs::path&) -> BinderLoadResult {
      ++binder_loads;
      return binder;
    };
  }
  ScrivenerWatchLoop make() {
    auto p = parts(kBundle, kData, kData);
    (void)p.notifier->watch(kData, true);
    (void)p.notifier->watch(kBundle, false);
    return ScrivenerWatchLoop(std::move(p));
  }
  void save(const std::string& uuid, const std::string& bytes) {
    fs->write_file(content(uuid), bytes);
    event(WatchEventKind::Modify, {content(uuid)});
  }
};

TEST(ScrivenerWatchLoop, OneSaveOfThreeDocumentsIsOneReport) {
  BundleRig rig;
  auto loop = rig.make();
  rig.save("C", "c2");
  rig.save("A", "a2");
  rig.save("B", "b2");
  // 5 s of quiet, then 1.5 s of settling measured on 500 ms passes.
  EXPECT_DOUBLE_EQ(rig.seconds_until(loop, kScrivenerChangesDetected), 6.5);
  auto events = rig.sink->named(kScrivenerChangesDetected);
  ASSERT_EQ(events.size(), 1u);
  const Json p = events[0].payload;
  EXPECT_EQ(p["bundle_path"], kBundle.string());
  EXPECT_EQ(p["changed_uuids"], Json::array({"A", "B", "C"}));
  std::string lines = "A:" + sha256_hex("a2") + "\nB:" + sha256_hex("b2") + "\nC:" + sha256_hex("c2") + "\n";
  EXPECT_EQ(p["content_hash"], sha256_hex(lines));
  EXPECT_EQ(p["transition_epoch"], 7);

  // The same bytes again: no report, one duplicate each.
  rig.save("A", "a2");
  rig.run(loop, 10);
  EXPECT_EQ(rig.sink->named(kScrivenerChangesDetected).size(), 1u);
}

TEST(ScrivenerWatchLoop, WhatMarksADocument) {
  BundleRig rig;
  auto loop = rig.make();
  rig.fs->write_file(kData / "A" / "notes.txt", "x");
  rig.event(WatchEventKind::Modify, {kData / "A" / "notes.txt"});  // not .rtf: nothing
  rig.event(WatchEventKind::Access, {content("B")});               // access: nothing
  rig.run(loop, 10);
  EXPECT_EQ(rig.sink->size(), 0u);
  rig.event(WatchEventKind::Create, {kData / "C" / "content (1).RTF"});  // another .rtf marks its document
  rig.run(loop, 8);
  auto events = rig.sink->named(kScrivenerChangesDetected);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload["changed_uuids"], Json::array({"C"}));
}

TEST(ScrivenerWatchLoop, EventsEveryFourSecondsPostponeTheRead) {
  BundleRig rig;
  auto loop = rig.make();
  for (int i = 0; i < 5; ++i) {
    rig.save("A", "a" + std::to_string(i));
    rig.run(loop, 4);
  }
  EXPECT_EQ(rig.sink->size(), 0u);
  rig.run(loop, 7);
  EXPECT_EQ(rig.sink->named(kScrivenerChangesDetected).size(), 1u);
}

TEST(ScrivenerWatchLoop, SavesInASteadyRhythmAreReadWithinTheLongestWaitOnceSettled) {
  // An application that saves after every short pause in typing: a save every 3 s, so the bundle
  // is never quiet for 5 s. Every read still waits for 1.5 s of settled files.
  struct Case {
    const char* name;
    std::vector<std::string> saved;  // documents written by each save
  };
  for (const Case& c : {Case{"one document", {"A"}}, Case{"two documents", {"A", "B"}}}) {
    SCOPED_TRACE(c.name);
    BundleRig rig;
    auto loop = rig.make();
    const SteadyInstant start = rig.clock->steady_now();
    auto at = [&] { return rig.clock->steady_now() - start; };
    std::vector<Nanos> save_times;
    std::vector<std::pair<Nanos, Json>> reports;
    int n = 0;
    auto run_until = [&](Nanos until) {
      while (at() < until) {
        const std::size_t before = rig.sink->named(kScrivenerChangesDetected).size();
        loop.pass();
        auto now = rig.sink->named(kScrivenerChangesDetected);
        for (std::size_t i = before; i < now.size(); ++i) reports.emplace_back(at(), now[i].payload);
      }
    };
    std::string last;
    while (at() < std::chrono::minutes(2)) {
      last = "draft " + std::to_string(n++);
      for (const auto& u : c.saved) rig.save(u, last + u);
      save_times.push_back(at());
      run_until(save_times.back() + std::chrono::seconds(3));
    }
    ASSERT_GE(reports.size(), 3u) << "the saves are read while the writer keeps saving";
    // The first read comes about 30 s after the first change (plus at most one settle).
    EXPECT_GE(reports.front().first, kUnreadChangeLimit);
    EXPECT_LE(reports.front().first, kUnreadChangeLimit + std::chrono::seconds(3) + kSettleTime);
    for (std::size_t i = 0; i < reports.size(); ++i) {
      SCOPED_TRACE(i);
      const Nanos t = reports[i].first;
      // Each read came after its files had settled: the save before it lies 1.5 s back or more.
      auto saved_before = std::upper_bound(save_times.begin(), save_times.end(), t);
      ASSERT_NE(saved_before, save_times.begin());
      EXPECT_GE(t - *std::prev(saved_before), kSettleTime);
      EXPECT_EQ(reports[i].second["changed_uuids"].size(), c.saved.size()) << "one save's documents, one report";
      if (i > 0) {
        EXPECT_LE(t - reports[i - 1].first, kUnreadChangeLimit + std::chrono::seconds(6));
      }
    }
    // The writer stops: the last save is read once the bundle is quiet, as always.
    const Nanos stopped = save_times.back();
    run_until(stopped + std::chrono::seconds(10));
    ASSERT_GT(reports.back().first, stopped);
    EXPECT_LE(reports.back().first - stopped, kBundleQuietPeriod + kSettleTime + std::chrono::milliseconds(500));
    std::string lines;
    for (const auto& u : c.saved) lines += u + ":" + sha256_hex(last + u) + "\n";
    EXPECT_EQ(reports.back().second["content_hash"], sha256_hex(lines)) << "the newest text is the one reported";
  }
}

TEST(ScrivenerWatchLoop, MissingContentAndDeletedDocuments) {
  BundleRig rig;
  auto loop = rig.make();
  rig.fs->remove(content("A"));
  rig.event(WatchEventKind::Remove, {content("A")});
  rig.fs->remove(kData / "B");  // the folder with its file, as the file's event names it
  rig.event(WatchEventKind::Remove, {content("B")});
  rig.run(loop, 7);
  auto errors = rig.sink->named(kWatcherError);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].payload["code"], "missing_content_rtf");
  EXPECT_EQ(errors[0].payload["path"], content("A").string());
  auto signals = rig.sink->named(kWatcherSignal);
  ASSERT_EQ(signals.size(), 1u);
  EXPECT_EQ(signals[0].payload["kind"], "source_unit_deleted");
}

TEST(ScrivenerWatchLoop, ADocumentThatMayNotBeLookedAtIsPermissionDeniedNotMissing) {
  BundleRig rig;
  auto loop = rig.make();
  rig.fs->fail(content("A"), FsOp::Stat, FsError::from_errno(EACCES));
  rig.save("B", "b2");
  rig.event(WatchEventKind::Modify, {content("A")});
  rig.run(loop, 10);
  auto errors = rig.sink->named(kWatcherError);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].payload["code"], "permission_denied");
  EXPECT_EQ(errors[0].payload["path"], content("A").string());
  EXPECT_EQ(rig.sink->named(kScrivenerChangesDetected).size(), 1u) << "the other document is read as ever";
}

// A document is read through the one guarded read the program runs, over the file system the
// loop is given: a fault injected under it, and a refusal of the read itself, reach the watcher
// error with the read's own text once the retry policy gives up.
TEST(ScrivenerWatchLoop, ReadFaultsReachTheWatcherErrorWithTheReadsOwnText) {
  struct Case {
    const char* name;
    std::function<void(BundleRig&, FaultyFileSystem&)> arrange;
    const char* code;
    const char* message;
  } cases[] = {
      {"open refused",
       [](BundleRig&, FaultyFileSystem& faulty) {
         faulty.fail_path(FsOp::Read, content("A"), FsError::from_errno(EACCES));
       },
       "permission_denied", "Permission denied (os error 13)"},
      {"disk gone",
       [](BundleRig&, FaultyFileSystem& faulty) {
         faulty.fail_path(FsOp::Read, content("A"), FsError::from_errno(EIO));
       },
       "source_unreadable", "Input/output error (os error 5)"},
      {"not UTF-8", [](BundleRig& rig, FaultyFileSystem&) { rig.fs->write_file(content("A"), "ab\xC3(cd"); },
       "source_unreadable", "stream did not contain valid UTF-8: invalid byte sequence at index 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BundleRig rig;
    auto faulty = std::make_shared<FaultyFileSystem>(rig.fs);
    rig.env->fs = faulty;
    auto loop = rig.make();
    c.arrange(rig, *faulty);
    rig.event(WatchEventKind::Modify, {content("A")});
    rig.run(loop, 300);
    auto errors = rig.sink->named(kWatcherError);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].payload["code"], c.code);
    EXPECT_EQ(errors[0].payload["path"], content("A").string());
    EXPECT_EQ(errors[0].payload["message"], c.message);
  }
}

TEST(ScrivenerWatchLoop, BinderBaselineThenChangeBeforeTheDocuments) {
  BundleRig rig;
  auto loop = rig.make();
  rig.fs->write_file(kManifest, "<ScrivenerProject v=1/>");
  rig.event(WatchEventKind::Modify, {kManifest});
  rig.run(loop, 8);
  EXPECT_EQ(rig.binder_loads, 1);
  EXPECT_EQ(rig.sink->size(), 0u);  // the first load is the baseline

  rig.fs->write_file(kManifest, "<ScrivenerProject v=1/>");  // same bytes: not even loaded
  rig.event(WatchEventKind::Modify, {kManifest});
  rig.run(loop, 8);
  EXPECT_EQ(rig.binder_loads, 1);

  rig.binder.push_back(item("C", "Three", 2));
  rig.binder[0].title = "Uno";
  rig.fs->write_file(kManifest, "<ScrivenerProject v=2/>");
  rig.event(WatchEventKind::Modify, {kManifest});
  rig.save("C", "c2");
  rig.run(loop, 8);
  EXPECT_EQ(rig.sink->names(), (std::vector<std::string>{"scrivener:binder-changed", "scrivener:changes-detected"}));
  const Json p = rig.sink->records()[0].payload;
  EXPECT_EQ(p["changes"], Json::parse(R"([{"uuid":"A","change":"renamed"},{"uuid":"C","change":"added"}])"));
  EXPECT_EQ(p["content_hash"], sha256_hex("<ScrivenerProject v=2/>"));
}

TEST(ScrivenerWatchLoop, AnEmptiedTrashIsTakenAsRealThoughEverySaveChangesTheManifest) {
  BundleRig rig;
  for (int i = 0; i < 10; ++i) rig.binder.push_back(item("T" + std::to_string(i), "cut", 2 + i));
  auto loop = rig.make();
  int saves = 0;
  auto save_manifest = [&] {
    // Scrivener rewrites dates and the last-opened item on every save.
    rig.fs->write_file(kManifest, "<ScrivenerProject saved=" + std::to_string(++saves) + "/>");
    rig.event(WatchEventKind::Modify, {kManifest});
    rig.run(loop, 8);
  };
  save_manifest();       // the baseline: 12 items
  rig.binder.resize(2);  // the Trash is emptied
  save_manifest();
  rig.run(loop, 8);  // the refused shrink is loaded once more, with the same items
  std::size_t removed = 0;
  for (const auto& r : rig.sink->named(kScrivenerBinderChanged))
    for (const auto& c : r.payload["changes"]) removed += c["change"] == "removed";
  EXPECT_EQ(removed, 10u);
  rig.sink->clear();

  rig.binder[0].title = "Uno";
  save_manifest();
  EXPECT_EQ(rig.sink->names(), (std::vector<std::string>{"scrivener:binder-changed"}));
  EXPECT_TRUE(rig.sink->named(kWatcherError).empty());
}

TEST(ScrivenerWatchLoop, AnUnreadableBinderIsRetriedThenReported) {
  BundleRig rig;
  auto loop = rig.make();
  rig.fs->write_file(kManifest, std::string("<bad ") + '\xff');
  rig.event(WatchEventKind::Modify, {kManifest});
  rig.run(loop, 30);
  EXPECT_EQ(rig.sink->size(), 0u);
  rig.run(loop, 120);
  auto errors = rig.sink->named(kWatcherError);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].payload["code"], "source_unreadable");
  EXPECT_EQ(errors[0].payload["path"], kBundle.string());
}

TEST(ScrivenerWatchLoop, MissingAndRecoveredRenewsBothWatches) {
  BundleRig rig;
  auto loop = rig.make();
  rig.save("A", "a2");
  rig.run(loop, 8);
  rig.sink->clear();

  rig.fs->rename(kBundle, "/books/Away.scriv");
  rig.run(loop, 1);
  EXPECT_EQ(rig.sink->names(), (std::vector<std::string>{"watcher:error", "scrivener:source-missing"}));
  rig.run(loop, 3);
  EXPECT_EQ(rig.sink->size(), 2u);  // once

  rig.fs->rename("/books/Away.scriv", kBundle);
  rig.run(loop, 1);
  EXPECT_EQ(rig.sink->named(kScrivenerSourceRecovered).size(), 1u);
  auto watches = rig.notifier->watches();
  ASSERT_EQ(watches.size(), 2u);
  EXPECT_EQ(rig.notifier->unwatch_count(), 2);

  // After a recovery the next settled read counts as changed, even with the same bytes.
  rig.sink->clear();
  rig.save("A", "a2");
  rig.run(loop, 8);
  EXPECT_EQ(rig.sink->named(kScrivenerChangesDetected).size(), 1u);
}

TEST(ScrivenerWatchLoop, AFailedRenewalLogsTheErrorKindNotTheFirstWordOfItsText) {
  std::vector<std::string> lines;
  set_log_sink([&](LogLevel, std::string_view, std::string_view message) { lines.emplace_back(message); });
  BundleRig rig;
  auto loop = rig.make();
  rig.fs->rename(kBundle, "/books/Away.scriv");
  rig.run(loop, 1);
  rig.notifier->fail_next_watch(
      "the inotify watch limit is reached (fs.inotify.max_user_watches); raise it to watch more folders",
      "Os { code: 28, kind: WatchLimit }");
  rig.fs->rename("/books/Away.scriv", kBundle);
  rig.run(loop, 1);
  set_log_sink(nullptr);
  std::vector<std::string> renewals;
  for (const auto& l : lines)
    if (l.starts_with("event=scrivener.rewatch_failed")) renewals.push_back(l);
  ASSERT_EQ(renewals.size(), 1u);
  EXPECT_TRUE(renewals[0].ends_with(" kind=WatchLimit")) << renewals[0];
}

TEST(ScrivenerWatchLoop, ARenewalRefusedForTheLimitIsReportedOnceRetriedAndThenRescans) {
  BundleRig rig;
  auto loop = rig.make();
  rig.save("A", "a1");
  rig.run(loop, 8);
  rig.sink->clear();
  const std::string text = "the inotify watch limit is reached (fs.inotify.max_user_watches)";
  rig.notifier->refuse_watches_for_limit(1000, text);
  rig.notifier->deliver_root_lost();
  rig.run(loop, 2);
  auto errors = rig.sink->named(kWatcherError);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].payload["code"], "watch_limit");
  EXPECT_EQ(errors[0].payload["message"], text);
  EXPECT_TRUE(rig.sink->named(kScrivenerChangesDetected).empty()) << "nothing is rescanned before the watches exist";

  rig.fs->write_file(content("B"), "b-meanwhile");  // saved while nothing watched the bundle
  rig.run(loop, 2);
  EXPECT_EQ(rig.sink->named(kWatcherError).size(), 1u) << "retries stay quiet";
  rig.notifier->refuse_watches_for_limit(0, "");  // watches freed
  rig.run(loop, 8);
  EXPECT_EQ(rig.notifier->watches().size(), 2u);
  EXPECT_EQ(rig.sink->named(kWatcherError).size(), 1u);
  auto changes = rig.sink->named(kScrivenerChangesDetected);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].payload["changed_uuids"], Json::array({"B", "C"}));
}

TEST(ScrivenerWatchLoop, ANotifierErrorRescansEveryDocumentAndTheBinder) {
  BundleRig rig;
  auto loop = rig.make();
  rig.save("A", "a1");
  rig.run(loop, 8);
  rig.sink->clear();
  // Saves whose events were lost with the overflow:
  rig.fs->write_file(content("B"), "b-lost");
  rig.notifier->deliver_overflow();
  rig.run(loop, 8);
  auto events = rig.sink->named(kScrivenerChangesDetected);
  ASSERT_EQ(events.size(), 1u);
  // A is unchanged since its last report; B and C are read for the first time.
  EXPECT_EQ(events[0].payload["changed_uuids"], Json::array({"B", "C"}));
  EXPECT_EQ(rig.binder_loads, 1);
}

TEST(ScrivenerWatchLoop, FoldersLeftOutByTheWatchLimitAreReportedAndRetriedEveryPass) {
  BundleRig rig;
  auto loop = rig.make();
  rig.save("A", "a1");
  rig.run(loop, 8);
  rig.sink->clear();
  const int retries = rig.notifier->retry_count();
  rig.run(loop, 2);  // four passes
  EXPECT_EQ(rig.notifier->retry_count(), retries + 4);

  // A document added in a folder the limit kept out: the writer hears why, and the folder is
  // looked at without an event of its own.
  const std::string text = "the inotify watch limit (fs.inotify.max_user_watches) is reached";
  rig.fs->write_file(content("D"), "d1");
  rig.notifier->deliver_watch_limit(text);
  rig.run(loop, 8);
  auto errors = rig.sink->named(kWatcherError);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].payload,
            (Json{{"path", kBundle.string()}, {"code", "watch_limit"}, {"message", text}, {"transition_epoch", 7}}));
  auto changes = rig.sink->named(kScrivenerChangesDetected);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].payload["changed_uuids"], Json::array({"B", "C", "D"}));
}

TEST(ScrivenerWatchLoop, AReplacedFolderRenewsBothWatchesAndRescans) {
  BundleRig rig;
  auto loop = rig.make();
  rig.save("A", "a1");
  rig.run(loop, 8);
  rig.sink->clear();
  // Put back from a copy within a pass: never seen missing, and B was saved in the new folder
  // before any watch of it existed.
  rig.fs->write_file(content("B"), "b-restored");
  rig.notifier->deliver_root_lost();
  rig.run(loop, 8);
  EXPECT_EQ(rig.notifier->unwatch_count(), 2);
  ASSERT_EQ(rig.notifier->watches().size(), 2u);
  EXPECT_TRUE(rig.sink->named(kScrivenerSourceMissing).empty());
  auto events = rig.sink->named(kScrivenerChangesDetected);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload["changed_uuids"], Json::array({"B", "C"}));

  // An overflow loses events, not watches: it rescans without renewing.
  rig.notifier->deliver_overflow();
  rig.run(loop, 8);
  EXPECT_EQ(rig.notifier->unwatch_count(), 2);
}

TEST(ScrivenerWatchLoop, NamesThatAreNotTextAreSkipped) {
  BundleRig rig;
  auto loop = rig.make();
  const fs::path odd = kData / std::string("\xff\xfe") / "content.rtf";
  rig.fs->write_file(odd, "x");
  rig.event(WatchEventKind::Create, {odd});
  rig.save("A", "a2");
  rig.run(loop, 8);
  auto events = rig.sink->named(kScrivenerChangesDetected);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload["changed_uuids"], Json::array({"A"}));
}

TEST(ScrivenerWatchLoop, StopEndsTheLoopWithoutFurtherEvents) {
  BundleRig rig;
  auto loop = rig.make();
  rig.save("A", "a2");
  rig.run(loop, 6);
  rig.stop->send();
  EXPECT_FALSE(loop.pass());
  EXPECT_EQ(rig.sink->size(), 0u);
}

}  // namespace
}  // namespace qc::watch

namespace qc::watch {
namespace {

TEST(WatcherThread, AFailingPassIsReportedOnceAndTheWatchGoesOn) {
  BundleRig rig;
  int loads = 0;
  rig.env->load_binder = [&](const fs::path&) -> BinderLoadResult {
    if (++loads == 1) throw std::runtime_error("binder reader failed inside");
    return rig.binder;
  };
  auto parts = rig.parts(kBundle, kData, kData);
  // Passes on virtual time never block; a real pause keeps the thread from spinning.
  rig.clock->set_sleep_hook([](Nanos) { std::this_thread::sleep_for(std::chrono::microseconds(200)); });
  std::thread t(run_scrivener_watch_thread, std::move(parts));
  rig.fs->write_file(kManifest, "<ScrivenerProject v=1/>");
  rig.event(WatchEventKind::Modify, {kManifest});
  EXPECT_TRUE(test::eventually([&] { return !rig.sink->named(kWatcherError).empty(); }));
  auto errors = rig.sink->named(kWatcherError);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].payload["code"], "source_unreadable");
  EXPECT_EQ(errors[0].payload["message"], "binder reader failed inside");

  // Still watching: the next save is reported.
  rig.save("A", "after the failure");
  EXPECT_TRUE(test::eventually([&] { return !rig.sink->named(kScrivenerChangesDetected).empty(); }));
  rig.stop->send();
  t.join();  // a test may join; the program never does
  EXPECT_TRUE(rig.notifier->destroyed());
}

}  // namespace
}  // namespace qc::watch
