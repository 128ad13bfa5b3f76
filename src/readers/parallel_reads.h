#pragma once
// Reading the many documents of one bundle on a few threads at once. Each call of `read` handles
// one index and writes only its own slot of the caller's results, so the results come out in
// index order whatever thread read them, and the caller walks them as if it had read them one by
// one. Each thread keeps its own working state (a read buffer), made by `State{}`.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace qc::readers {

// The documents' conversion, not their reading, takes the time (they are mostly in the page
// cache), so a read takes one thread per core the machine has. The bound keeps a machine of very
// many cores from starting threads whose buffers (each as large as its largest document) cost more
// than the little they still gain.
inline constexpr std::size_t kMaxReadThreads = 16;
// Fewer documents than this per thread are not worth a thread's start.
inline constexpr std::size_t kDocumentsPerReadThread = 16;

// The threads for `count` documents on a machine of `cores` cores (0 when it cannot tell).
inline std::size_t read_threads_for(std::size_t count, std::size_t cores) {
  return std::max<std::size_t>(
      1, std::min({kMaxReadThreads, std::max<std::size_t>(1, cores), count / kDocumentsPerReadThread}));
}
inline std::size_t read_threads_for(std::size_t count) {
  return read_threads_for(count, std::thread::hardware_concurrency());
}

// Calls `read(index, state)` once for every index below `count`. An exception thrown by a read is
// thrown from here once every thread has stopped: the one of the lowest index, which a read one by
// one would have met first.
template <class State, class Read>
void read_in_parallel(std::size_t count, Read&& read) {
  std::atomic<std::size_t> next{0};
  std::mutex failed_mutex;
  std::size_t failed_index = count;
  std::exception_ptr failure;
  auto drain = [&](State& state) {
    for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) {
      try {
        read(i, state);
      } catch (...) {
        std::lock_guard<std::mutex> lock(failed_mutex);
        if (i < failed_index) {
          failed_index = i;
          failure = std::current_exception();
        }
      }
    }
  };
  auto help = [&] {
    try {
      State state{};
      drain(state);
    } catch (...) {
      // No state for this thread (out of memory): it takes no document, and the others read them.
    }
  };
  std::vector<std::thread> helpers;
  const std::size_t threads = read_threads_for(count);
  helpers.reserve(threads - 1);
  for (std::size_t t = 1; t < threads; ++t) {
    try {
      helpers.emplace_back(help);
    } catch (const std::system_error&) {
      break;  // no more threads to be had: the ones there are read the rest
    }
  }
  {
    // This thread reads too, and reads whatever is left once the helpers stop; a state it cannot
    // make fails the call as a read one by one would fail.
    struct Join {
      std::vector<std::thread>& threads;
      ~Join() {
        for (auto& t : threads) t.join();
      }
    } join{helpers};
    State state{};
    drain(state);
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace qc::readers
