#pragma once
// Notifiers for tests. Each created notifier has a handle that outlives it, through which the test
// sees its watches and delivers events, errors and overflows.
#include <mutex>
#include <optional>

#include "watch/notifier.h"

namespace qc::testing {

namespace fs = std::filesystem;

class FakeNotifierHandle {
 public:
  struct Watch {
    fs::path folder;
    bool recursive;
  };

  // Calls the notifier's callback, unless the notifier has been destroyed. Returns whether it ran.
  bool deliver(watch::WatchEvent event);
  bool deliver_error(std::string text);
  bool deliver_overflow();
  bool deliver_root_lost();                    // a watched folder itself went
  bool deliver_watch_limit(std::string text);  // folders left unwatched for the watch limit

  std::vector<Watch> watches() const;  // current watches in the order they were made
  int unwatch_count() const;
  int retry_count() const;  // calls of retry_unwatched()
  bool destroyed() const;
  // The next watch() of this notifier fails with the text (once).
  void fail_next_watch(std::string text, std::string debug = {});
  // The next `count` watch() calls fail for the watch limit, with the text.
  void refuse_watches_for_limit(int count, std::string text);

 private:
  friend class FakeNotifier;
  friend class FakeNotifierFactory;
  bool call(watch::NotifierNotice notice);
  mutable std::mutex mutex_;
  watch::NotifierCallback callback_;
  std::vector<Watch> watches_;
  int unwatches_ = 0;
  int retries_ = 0;
  bool destroyed_ = false;
  std::optional<Error> fail_next_;
  int limit_refusals_ = 0;
  std::string limit_text_;
};

class FakeNotifierFactory final : public watch::NotifierFactory {
 public:
  watch::NotifierOrError create(watch::NotifierCallback callback) override;

  void fail_next_create(std::string text);  // once
  // Handles of every notifier created so far, oldest first.
  std::vector<std::shared_ptr<FakeNotifierHandle>> created() const;
  std::shared_ptr<FakeNotifierHandle> last() const;  // nullptr before the first

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> fail_next_;
  std::vector<std::shared_ptr<FakeNotifierHandle>> created_;
};

}  // namespace qc::testing
