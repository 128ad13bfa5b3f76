#include "env/probe.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/panic.h"

namespace qc {

namespace {
struct ProbeState {
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
};
}  // namespace

bool ThreadProber::run(std::function<void()> probe, std::chrono::milliseconds timeout) {
  auto state = std::make_shared<ProbeState>();
  try {
    std::thread([state, probe = std::move(probe)] {
      // A probe that fails inside leaves its answer unset; what escaped it goes to the panic hook,
      // as on every guarded thread.
      run_guarded(probe);
      std::lock_guard lock(state->mutex);
      state->done = true;
      state->done_cv.notify_all();
    }).detach();
  } catch (...) {
    return false;  // no thread could be started: the same as no answer
  }
  std::unique_lock lock(state->mutex);
  return state->done_cv.wait_for(lock, timeout, [&] { return state->done; });
}

}  // namespace qc
