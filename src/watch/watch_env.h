#pragma once
// What the watches of one application run on: clock, file system, notifiers, event sink and the
// prober of calls that may hang. The composition root makes it from the application's `Env`;
// tests make theirs from fakes.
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
  std::shared_ptr<const FileSystem> fs;
  std::shared_ptr<NotifierFactory> notifiers;
  std::shared_ptr<EventSink> sink;
  std::shared_ptr<Prober> prober;
  // Reads a bundle's binder into the watch's flattened list (the readers' binder reader).
  std::function<BinderLoadResult(const std::filesystem::path& bundle)> load_binder;
};

// The application's clock, file system and prober, the process's inotify instance (opened on the
// first watch) and the platform's emit.
std::shared_ptr<WatchEnv> make_watch_env(App& app);

}  // namespace qc::watch
