#pragma once
// A call that may hang on a drive that does not answer (a dead network share), made on a thread
// of its own so the caller waits a bounded time and goes on.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "common/panic.h"

namespace qc {

// What `body` gave within `limit`, or nothing: when it had not ended by then, when it threw (the
// panic hook hears of that, as on every guarded thread) or when no thread could be started. The
// thread is never joined; a late answer is dropped with the shared slot.
template <class T, class Body>
std::optional<T> answer_within(std::chrono::milliseconds limit, Body body) {
  struct Slot {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<T> answer;
    bool ended = false;
  };
  auto slot = std::make_shared<Slot>();
  try {
    std::thread([slot, body = std::move(body)]() mutable {
      std::optional<T> answer;
      run_guarded([&] { answer = body(); });
      std::lock_guard lock(slot->mutex);
      slot->answer = std::move(answer);
      slot->ended = true;
      slot->cv.notify_all();
    }).detach();
  } catch (...) {
    return std::nullopt;
  }
  std::unique_lock lock(slot->mutex);
  if (!slot->cv.wait_for(lock, limit, [&] { return slot->ended; })) return std::nullopt;
  return std::move(slot->answer);
}

}  // namespace qc
