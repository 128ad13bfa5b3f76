#pragma once
// The event channel between a notifier's handler and its watcher thread: unbounded, so the
// handler never blocks and nothing is dropped while the thread lives; the loop drains it once per
// pass without waiting.
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include <optional>

#include "env/clock.h"
#include "watch/notifier.h"

namespace qc::watch {

struct IntakeEvent {
  WatchEvent event;
  bool notifier_error = false;  // made from a notifier error: events may have been lost
  bool renew_watches = false;   // a watched folder itself went: its kernel watch is dead
  // Set when the watch limit left folders unwatched: the notifier's text, which names the limit.
  std::string watch_limit;
  // Set when a folder was left unwatched because it cannot be read: that folder, and the text.
  std::filesystem::path unreadable;
  std::string unreadable_text;
  // When the handler got it. The quiet period runs from the change itself, not from the pass
  // that happens to pick it up up to 500 ms later.
  std::optional<SteadyInstant> arrived;
};

class EventChannel {
 public:
  void send(IntakeEvent event) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(event));
  }
  std::vector<IntakeEvent> drain() {
    std::lock_guard lock(mutex_);
    std::vector<IntakeEvent> out(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
    queue_.clear();
    return out;
  }

 private:
  std::mutex mutex_;
  std::deque<IntakeEvent> queue_;
};

}  // namespace qc::watch
