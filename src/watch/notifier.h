#pragma once
// Notifier seam: folder change notifications as a watch receives them. The real implementation
// (inotify) lives beside the watcher threads; FakeNotifierFactory (testing/fake_notifier.h) hands out
// notifiers whose events a test delivers by hand.
//
// Contract: the callback runs on a thread of the notifier (the fake calls it on the caller's
// thread) and must only queue what it is given. A notifier stops calling it once destroyed.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace qc::watch {

namespace fs = std::filesystem;

enum class WatchEventKind { Any, Access, Create, Modify, Remove, Other };

// One change: the paths it names (long-path prefixes already removed) and its kind.
struct WatchEvent {
  WatchEventKind kind = WatchEventKind::Other;
  std::vector<fs::path> paths;
};

// A failure of the notifier while it runs. `overflow` marks lost events (the kernel queue
// overflowed, or a watch could not be added for a new folder): the watch must rescan, since
// changes may have gone unseen.
// `root_lost` marks a watched folder itself deleted, moved away or dropped by the kernel: its watch
// is dead even if a folder of that name is back, so the watch must be made again, then rescan.
// `watch_limit` marks folders left unwatched because the system has no watch left to give (the
// per-user limit, or kernel memory); `text` says which. It comes once per notifier, when its first
// folder is left out, and again only after retry_unwatched() has watched all of them once more.
// `unreadable` names a folder inside a recursive watch that could not be watched because it cannot
// be read (its permissions): it is left out, said once, and watched by retry_unwatched() once it
// can be read.
struct NotifierError {
  std::string text;
  bool overflow = false;
  bool root_lost = false;
  bool watch_limit = false;
  std::filesystem::path unreadable;
};

using NotifierNotice = std::variant<WatchEvent, NotifierError>;
using NotifierCallback = std::function<void(NotifierNotice)>;

// Outcome of watch/unwatch: ok, or the notifier's error text.
struct NotifierStatus {
  bool ok = true;
  std::string error;
  // The failure's debug description ("Os { code: 28, kind: WatchLimit }"): log lines take their
  // kind word from it, never from the display text.
  std::string debug;
  // The failure is the watch limit (or the kernel's memory for watches): it passes once watches
  // are freed, so whoever watches tries again.
  bool watch_limit = false;
  static NotifierStatus success() { return {}; }
  static NotifierStatus failure(std::string text, std::string debug = {}) {
    return {false, std::move(text), std::move(debug)};
  }
};

class Notifier {
 public:
  virtual ~Notifier() = default;  // ends every watch of this notifier
  virtual NotifierStatus watch(const fs::path& folder, bool recursive) = 0;
  virtual NotifierStatus unwatch(const fs::path& folder) = 0;
  // Tries again to watch the folders that the watch limit or their permissions kept out; each one
  // watched is looked at as new (its contents come as creations). Cheap when there are none.
  virtual void retry_unwatched() = 0;
};

// A notifier, or the error text of a failed creation.
using NotifierOrError = std::variant<std::unique_ptr<Notifier>, std::string>;

class NotifierFactory {
 public:
  virtual ~NotifierFactory() = default;
  virtual NotifierOrError create(NotifierCallback callback) = 0;
};

}  // namespace qc::watch
