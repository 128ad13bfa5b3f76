#pragma once
// A watch loop on virtual time: fake clock, in-memory files, a notifier whose events the test
// delivers and a sink that records what the loop emits.
#include <memory>
#include <string>

#include "testing/fake_file_system.h"
#include "testing/fake_notifier.h"
#include "watch/watch_start.h"

namespace qc::watch::test {

using qc::testing::FakeClock;
using qc::testing::FakeFileSystem;
using qc::testing::FakeNotifierFactory;
using qc::testing::FakeNotifierHandle;
using qc::testing::RecordingEventSink;

struct LoopRig {
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::shared_ptr<FakeFileSystem> fs = std::make_shared<FakeFileSystem>(clock.get());
  std::shared_ptr<FakeNotifierFactory> notifiers = std::make_shared<FakeNotifierFactory>();
  std::shared_ptr<RecordingEventSink> sink = std::make_shared<RecordingEventSink>();
  std::shared_ptr<WatchEnv> env = std::make_shared<WatchEnv>(WatchEnv{clock, fs, notifiers, sink, nullptr, nullptr});
  std::shared_ptr<StopChannel> stop = std::make_shared<StopChannel>();
  std::shared_ptr<EpochCell> epoch = std::make_shared<EpochCell>(7);
  std::shared_ptr<FakeNotifierHandle> notifier;

  // The parts of a loop over `path` (and `data` for a bundle), its notifier watching `watched`.
  WatchThreadParts parts(const fs::path& path, const fs::path& data, const fs::path& watched) {
    auto events = std::make_shared<EventChannel>();
    auto created = notifiers->create(forward_watch_event(events, watched, clock));
    notifier = notifiers->last();
    return WatchThreadParts{env, std::move(created).value(), events, stop, path, data, epoch, {}};
  }

  void event(WatchEventKind kind, std::vector<fs::path> paths) {
    notifier->deliver(WatchEvent{kind, std::move(paths)});
  }

  // Runs passes (500 ms each) until an event of that name has been emitted; answers the virtual
  // seconds from the start of the first pass to the start of the pass that emitted it, or -1.
  template <class Loop>
  double seconds_until(Loop& loop, std::string_view name, double limit = 60) {
    auto start = clock->steady_now();
    while (std::chrono::duration<double>(clock->steady_now() - start).count() <= limit) {
      auto at = std::chrono::duration<double>(clock->steady_now() - start).count();
      loop.pass();
      if (!sink->named(name).empty()) return at;
    }
    return -1;
  }
  template <class Loop>
  void run(Loop& loop, double seconds) {
    auto end = clock->steady_now() + std::chrono::duration_cast<Nanos>(std::chrono::duration<double>(seconds));
    while (clock->steady_now() < end) loop.pass();
  }
};

}  // namespace qc::watch::test
