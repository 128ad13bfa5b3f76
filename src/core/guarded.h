#pragma once
// A value behind its own mutex, with poisoning: when a holder leaves the lock while an exception
// is unwinding through it, the lock is marked poisoned for good. Later holders still get the lock,
// and see that it is poisoned; each caller decides what that means (most answer an error text,
// some use the value as it is).
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace qc {

template <class T>
class Guarded {
 public:
  class Lock {
   public:
    Lock(Lock&& other) noexcept
        : owner_(other.owner_),
          lock_(std::move(other.lock_)),
          exceptions_(other.exceptions_),
          poisoned_(other.poisoned_) {}
    Lock& operator=(Lock&& other) noexcept {
      if (this != &other) {
        unlock();
        owner_ = other.owner_;
        lock_ = std::move(other.lock_);
        exceptions_ = other.exceptions_;
        poisoned_ = other.poisoned_;
      }
      return *this;
    }
    Lock(const Lock&) = delete;
    ~Lock() { unlock(); }

    // Whether the lock was already poisoned when it was taken.
    bool poisoned() const { return poisoned_; }
    bool owns_lock() const { return lock_.owns_lock(); }

    T& operator*() { return owner_->value_; }
    const T& operator*() const { return owner_->value_; }
    T* operator->() { return &owner_->value_; }
    const T* operator->() const { return &owner_->value_; }

    // Lets the lock go before the end of the scope.
    void unlock() {
      if (!lock_.owns_lock()) return;
      if (std::uncaught_exceptions() > exceptions_) owner_->poisoned_.store(true);
      lock_.unlock();
    }

   private:
    friend class Guarded;
    Lock(Guarded& owner, std::unique_lock<std::mutex> lock)
        : owner_(&owner),
          lock_(std::move(lock)),
          exceptions_(std::uncaught_exceptions()),
          poisoned_(owner.poisoned_.load()) {}

    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
    bool poisoned_;
  };

  Guarded() = default;
  explicit Guarded(T initial) : value_(std::move(initial)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  Lock lock() { return Lock(*this, std::unique_lock<std::mutex>(mutex_)); }

  std::optional<Lock> try_lock() {
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return std::nullopt;
    return Lock(*this, std::move(lock));
  }

  bool is_poisoned() const { return poisoned_.load(); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

}  // namespace qc
