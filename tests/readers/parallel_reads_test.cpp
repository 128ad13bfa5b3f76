#include "readers/parallel_reads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

namespace qc::readers {
namespace {

struct Counter {
  int reads = 0;  // of this thread's state, to show each thread keeps its own
};

TEST(ReadInParallel, EveryIndexIsReadOnceIntoItsOwnSlot) {
  for (const std::size_t count : {std::size_t{0}, std::size_t{1}, kDocumentsPerReadThread - 1, std::size_t{1000}}) {
    std::vector<std::size_t> slots(count, 0);
    std::atomic<int> reads{0};
    read_in_parallel<Counter>(count, [&](std::size_t i, Counter& state) {
      ++state.reads;
      ++reads;
      slots[i] += i + 1;
    });
    EXPECT_EQ(reads.load(), static_cast<int>(count));
    for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(slots[i], i + 1) << i;
  }
}

// A read takes every core of the machine, within the bound, but never more threads than the
// documents make worth starting.
TEST(ReadInParallel, ThreadsFollowTheCoresUpToTheBound) {
  struct Case {
    std::size_t documents, cores, threads;
  };
  const std::size_t many = 100 * kDocumentsPerReadThread;
  for (const Case c :
       {Case{many, 8, 8}, Case{many, 6, 6}, Case{many, 0, 1}, Case{many, 1, 1}, Case{many, 64, kMaxReadThreads},
        Case{3 * kDocumentsPerReadThread, 8, 3}, Case{kDocumentsPerReadThread - 1, 8, 1}, Case{0, 8, 1}}) {
    EXPECT_EQ(read_threads_for(c.documents, c.cores), c.threads)
        << c.documents << " documents, " << c.cores << " cores";
  }
}

// A failure is thrown once all reads are done, and it is the one a read one by one meets first.
TEST(ReadInParallel, TheLowestFailingIndexIsThrown) {
  constexpr std::size_t count = 500;
  std::vector<int> done(count, 0);
  try {
    read_in_parallel<Counter>(count, [&](std::size_t i, Counter&) {
      if (i == 77 || i == 300 || i == 499) throw std::runtime_error("failed at " + std::to_string(i));
      done[i] = 1;
    });
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "failed at 77");
  }
  // Nothing is left running behind the throw: every other slot has been written.
  for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(done[i], (i == 77 || i == 300 || i == 499) ? 0 : 1) << i;
}

}  // namespace
}  // namespace qc::readers
