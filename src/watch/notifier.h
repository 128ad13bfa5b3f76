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
#include <string_view>
#include <variant>
#include <vector>

#include "common/log_safe.h"
#include "common/result.h"

namespace qc::watch {

namespace fs = std::filesystem;

enum class WatchEventKind { Any, Access, Create, Modify, Remove, Other };

// One change: the paths it names (long-path prefixes already removed) and its kind.
struct WatchEvent {
  WatchEventKind kind = WatchEventKind::Other;
  std::vector<fs::path> paths;
};

// A failure of the notifier while it runs is an Error; its code says what the watch must do. Every
// one means the watch must rescan, since changes may have gone unseen.
// kNotifierEventsLost: events were lost (the kernel queue overflowed, or a watch could not be
// added for a new folder).
// kNotifierRootLost: a watched folder itself was deleted, moved away or dropped by the kernel: its
// watch is dead even if a folder of that name is back, so the watch must be made again, then rescan.
// kNotifierWatchLimit: folders left unwatched because the system has no watch left to give (the
// per-user limit, or kernel memory); the text says which. It comes once per notifier, when its
// first folder is left out, and again only after retry_unwatched() has watched all of them once
// more. The same code on a watch()'s error: it passes once watches are freed, so whoever watches
// tries again.
// No code: any other failure.
inline constexpr const char* kNotifierEventsLost = "events_lost";
inline constexpr const char* kNotifierRootLost = "root_lost";
inline constexpr const char* kNotifierWatchLimit = "watch_limit";

// A folder inside a recursive watch that could not be watched because it cannot be read (its
// permissions): it is left out, said once, and watched by retry_unwatched() once it can be read.
// Nothing was lost, so it is no failure of the watch.
struct UnreadableFolder {
  std::filesystem::path folder;
  std::string text;
};

using NotifierNotice = std::variant<WatchEvent, Error, UnreadableFolder>;
using NotifierCallback = std::function<void(NotifierNotice)>;

// A failed watch or unwatch: the notifier's text, kNotifierWatchLimit when `watch_limit`, and as
// its kind the kind word of the failure's debug description ("Os { code: 28, kind: WatchLimit }"),
// which log lines take, never the display text.
inline Error notifier_failure(std::string text, std::string_view debug = {}, bool watch_limit = false) {
  return fail(std::move(text), watch_limit ? kNotifierWatchLimit : "",
              debug.empty() ? std::string() : error_kind_or_unknown(debug));
}

class Notifier {
 public:
  virtual ~Notifier() = default;  // ends every watch of this notifier
  virtual Status watch(const fs::path& folder, bool recursive) = 0;
  virtual Status unwatch(const fs::path& folder) = 0;
  // Tries again to watch the folders that the watch limit or their permissions kept out; each one
  // watched is looked at as new (its contents come as creations). Cheap when there are none.
  virtual void retry_unwatched() = 0;
};

// A notifier, or the error of a failed creation.
using NotifierOrError = Result<std::unique_ptr<Notifier>>;

class NotifierFactory {
 public:
  virtual ~NotifierFactory() = default;
  virtual NotifierOrError create(NotifierCallback callback) = 0;
};

}  // namespace qc::watch
