#pragma once
// A pool of threads that run posted tasks: the worker pool of the asynchronous commands and the
// blocking pool of their heavy parts. The pool grows a thread whenever every thread is busy, up to
// its cap, so a job that waits (for the transition lock, a probe, the network) does not hold up
// the others. Tasks must not throw; the dispatcher catches at its boundary.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qc {

class TaskPool {
 public:
  explicit TaskPool(std::size_t max_threads);
  ~TaskPool();  // lets the running tasks finish, drops the queued ones, joins the threads
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  void spawn(std::function<void()> task);

  std::size_t thread_count() const;

 private:
  void worker();

  const std::size_t max_threads_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

// The async runtime: workers for the asynchronous commands, a blocking pool for their heavy parts.
// The workers are declared last so that they stop first: a worker still running may hand its
// heavy part to the blocking pool.
struct Runtime {
  TaskPool blocking{64};
  TaskPool workers{16};
};

}  // namespace qc
