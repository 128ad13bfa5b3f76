#pragma once
// What the watches of one application run on: clock, file system, notifiers, event sink and the
// prober of calls that may hang. The composition root provides the machine's; tests provide fakes.
#include <functional>
#include <memory>

#include "env/clock.h"
#include "env/file_system.h"
#include "env/probe.h"
#include "watch/binder_diff.h"
#include "watch/event_sink.h"
#include "watch/notifier.h"

namespace qc {
class App;
}

namespace qc::watch {

struct WatchEnv {
  std::shared_ptr<Clock> clock;
  std::shared_ptr<FileSystem> fs;
  std::shared_ptr<NotifierFactory> notifiers;
  std::shared_ptr<EventSink> sink;
  std::shared_ptr<Prober> prober;
  // Reads a bundle's binder into the watch's flattened list (the readers' binder reader).
  std::function<BinderLoadResult(const std::filesystem::path& bundle)> load_binder;
};

// The machine's: system clock, POSIX file system, the process's inotify instance (opened on the
// first watch), the platform's emit and a thread prober.
std::shared_ptr<WatchEnv> machine_watch_env(App& app);

// The environment the App's services hold; the machine's is put there on first use.
std::shared_ptr<WatchEnv> watch_env(App& app);

}  // namespace qc::watch
