/*
 * Builds notifiers in pairs: the code under test owns the notifier, while the test holds a handle
 * that carries all the state. Watching and unwatching write to the handle under its mutex, after
 * checking the failures scripted there. In the other direction, the deliver calls wrap an event or
 * error as a notice and pass it to the callback given at creation.
 */
#include "testing/fake_notifier.h"

#include <algorithm>

namespace qc::testing {

class FakeNotifier final : public watch::Notifier {
 public:
  explicit FakeNotifier(std::shared_ptr<FakeNotifierHandle> handle) : handle_(std::move(handle)) {}
  ~FakeNotifier() override {
    // Dropping the callback also releases whatever it captured, even though the factory keeps the
    // handle. Deliveries from here on return false.
    std::lock_guard lock(handle_->mutex_);
    handle_->destroyed_ = true;
    handle_->callback_ = nullptr;
    handle_->watches_.clear();
  }

  Status watch(const fs::path& folder, bool recursive) override {
    std::lock_guard lock(handle_->mutex_);
    // The single failure goes before the limit refusals and does not use one up. A watch that
    // fails either way is not recorded.
    if (handle_->fail_next_) {
      auto failed = std::move(*handle_->fail_next_);
      handle_->fail_next_.reset();
      return failed;
    }
    if (handle_->limit_refusals_ > 0) {
      // A count of 2 refuses two calls and lets the third through.
      --handle_->limit_refusals_;
      return watch::notifier_failure(handle_->limit_text_, "Os { code: 28, kind: WatchLimit }", true);
    }
    auto& w = handle_->watches_;
    // Watching a folder again replaces its entry and moves it to the end, so the recursive flag
    // can change without leaving a duplicate.
    w.erase(std::remove_if(w.begin(), w.end(), [&](const auto& x) { return x.folder == folder; }), w.end());
    w.push_back({folder, recursive});
    return {};
  }

  Status unwatch(const fs::path& folder) override {
    std::lock_guard lock(handle_->mutex_);
    // Counted even when the folder turns out not to be watched.
    ++handle_->unwatches_;
    auto& w = handle_->watches_;
    auto before = w.size();
    w.erase(std::remove_if(w.begin(), w.end(), [&](const auto& x) { return x.folder == folder; }), w.end());
    if (w.size() == before) return watch::notifier_failure("folder is not watched");
    return {};
  }

  void retry_unwatched() override {
    std::lock_guard lock(handle_->mutex_);
    ++handle_->retries_;
  }

 private:
  std::shared_ptr<FakeNotifierHandle> handle_;
};

bool FakeNotifierHandle::call(watch::NotifierNotice notice) {
  watch::NotifierCallback cb;
  {
    std::lock_guard lock(mutex_);
    if (destroyed_ || !callback_) return false;
    // Copied so that it runs without the lock: a callback may then call watch() or unwatch(),
    // which take the same mutex.
    cb = callback_;
  }
  cb(std::move(notice));
  return true;
}

bool FakeNotifierHandle::deliver(watch::WatchEvent event) { return call(std::move(event)); }
bool FakeNotifierHandle::deliver_error(std::string text) { return call(fail(std::move(text))); }
// The code, not the text, is what sets lost events apart from a plain error.
bool FakeNotifierHandle::deliver_overflow() { return call(fail("event queue overflowed", watch::kNotifierEventsLost)); }
bool FakeNotifierHandle::deliver_root_lost() {
  return call(fail("the watched folder was removed or replaced", watch::kNotifierRootLost));
}

bool FakeNotifierHandle::deliver_watch_limit(std::string text) {
  return call(fail(std::move(text), watch::kNotifierWatchLimit));
}

std::vector<FakeNotifierHandle::Watch> FakeNotifierHandle::watches() const {
  std::lock_guard lock(mutex_);
  return watches_;
}
int FakeNotifierHandle::unwatch_count() const {
  std::lock_guard lock(mutex_);
  return unwatches_;
}
int FakeNotifierHandle::retry_count() const {
  std::lock_guard lock(mutex_);
  return retries_;
}
bool FakeNotifierHandle::destroyed() const {
  std::lock_guard lock(mutex_);
  return destroyed_;
}
void FakeNotifierHandle::fail_next_watch(std::string text, std::string debug) {
  std::lock_guard lock(mutex_);
  fail_next_ = watch::notifier_failure(std::move(text), debug);
}

void FakeNotifierHandle::refuse_watches_for_limit(int count, std::string text) {
  std::lock_guard lock(mutex_);
  // Sets the count afresh rather than adding to what is left.
  limit_refusals_ = count;
  limit_text_ = std::move(text);
}

watch::NotifierOrError FakeNotifierFactory::create(watch::NotifierCallback callback) {
  std::lock_guard lock(mutex_);
  // A failed creation makes no handle, so created() and last() do not show it.
  if (fail_next_) {
    auto text = std::move(*fail_next_);
    fail_next_.reset();
    return fail(std::move(text));
  }
  auto handle = std::make_shared<FakeNotifierHandle>();
  // Needs no lock on the handle, as no one else can reach it until it is stored and returned.
  handle->callback_ = std::move(callback);
  created_.push_back(handle);
  return std::unique_ptr<watch::Notifier>(std::make_unique<FakeNotifier>(handle));
}

void FakeNotifierFactory::fail_next_create(std::string text) {
  std::lock_guard lock(mutex_);
  fail_next_ = std::move(text);
}

std::vector<std::shared_ptr<FakeNotifierHandle>> FakeNotifierFactory::created() const {
  std::lock_guard lock(mutex_);
  return created_;
}

std::shared_ptr<FakeNotifierHandle> FakeNotifierFactory::last() const {
  std::lock_guard lock(mutex_);
  return created_.empty() ? nullptr : created_.back();
}

}  // namespace qc::testing
