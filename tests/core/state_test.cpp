/*
 * Checks what the core state shares between threads: the account transition epoch, the store lock
 * and the stop channel. Beginning a transition raises the epoch under the same lock that a guard
 * holds, so a live guard keeps the epoch still. A second guard waits about two seconds for that
 * lock, while the epoch commands answer busy at once. A holder that leaves by an exception poisons
 * the lock, and later calls report that instead of using the state.
 */
#include "core/state.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <limits>
#include <stdexcept>
#include <thread>

namespace qc {
namespace {

TEST(TransitionEpoch, BeginRaisesByOneAndReportsBothEpochs) {
  AppState state;
  auto epoch = get_account_transition_epoch(state);
  ASSERT_TRUE(epoch);
  EXPECT_EQ(*epoch, 0u);
  for (std::uint64_t i = 0; i < 3; ++i) {
    auto t = begin_account_transition(state);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->previous_epoch, i);
    EXPECT_EQ(t->current_epoch, i + 1);
  }
  EXPECT_EQ(*get_account_transition_epoch(state), 3u);
}

// One more step would wrap the unsigned 64-bit epoch to 0 and let long-stale expectations match
// again, so the call fails and the stored value stays.
TEST(TransitionEpoch, ExhaustedEpochStaysAndGuardsExpectingItStillSucceed) {
  AppState state;
  *state.transition_epoch.lock() = std::numeric_limits<std::uint64_t>::max();
  auto t = begin_account_transition(state);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error(), "account transition epoch exhausted");
  EXPECT_EQ(*get_account_transition_epoch(state), std::numeric_limits<std::uint64_t>::max());
  EXPECT_TRUE(account_transition_guard(state, std::numeric_limits<std::uint64_t>::max()));
}

TEST(TransitionGuard, ComparesTheEpochOnlyWhenOneIsExpected) {
  AppState state;
  ASSERT_TRUE(begin_account_transition(state));
  // One transition has made the epoch 1. Both 0 and 2 are refused, so the test is for equality,
  // not for being new enough.
  struct Case {
    std::optional<std::uint64_t> expected;
    bool ok;
  } cases[] = {{std::nullopt, true}, {1, true}, {0, false}, {2, false}};
  for (const auto& c : cases) {
    // The guard ends with its loop pass and frees the lock; one kept alive would make the next
    // case wait and fail as busy.
    auto guard = account_transition_guard(state, c.expected);
    EXPECT_EQ(static_cast<bool>(guard), c.ok);
    if (guard) {
      EXPECT_EQ(guard->epoch(), 1u);
    } else {
      EXPECT_EQ(guard.error(), "stale account transition");
    }
  }
}

TEST(TransitionGuard, EpochCommandsAnswerBusyAtOnceWhileTheLockIsHeld) {
  AppState state;
  auto held = account_transition_guard(state);
  ASSERT_TRUE(held);
  const auto start = std::chrono::steady_clock::now();
  auto t = begin_account_transition(state);
  auto e = get_account_transition_epoch(state);
  // The bound lies far below the two-second wait of a guard, so it tells trying the lock from
  // waiting for it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  ASSERT_FALSE(t);
  ASSERT_FALSE(e);
  EXPECT_EQ(t.error(), "account transition busy; try again");
  EXPECT_EQ(e.error(), "account transition busy; try again");
}

TEST(TransitionGuard, WaitsForAHolderThatLetsGoWithinTwoSecondsAndGivesUpAfter) {
  AppState state;
  {
    auto held = account_transition_guard(state);
    ASSERT_TRUE(held);
    // The lambda returns a bool, so the guard it takes is gone before the second half of the test
    // takes the lock again.
    auto waiter = std::async(std::launch::async, [&] { return account_transition_guard(state, 0).ok(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Without this release the lock would stay held while waiter.get() blocks, and the waiter
    // would run out of time.
    held->release();
    EXPECT_TRUE(waiter.get());
  }
  auto held = account_transition_guard(state);
  const auto start = std::chrono::steady_clock::now();
  const std::string late = std::async(std::launch::async, [&] {
                             auto guard = account_transition_guard(state);
                             return guard ? std::string("taken") : guard.error();
                           }).get();
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(late, "account transition busy; try again");
  EXPECT_GE(waited, std::chrono::seconds(2));
}

TEST(TransitionGuard, AHolderThatFailsByAnExceptionPoisonsTheLockForGood) {
  AppState state;
  try {
    auto guard = account_transition_guard(state);
    ASSERT_TRUE(guard);
    throw std::runtime_error("body failed");
  } catch (const std::runtime_error&) {
  }
  // The second pass shows that reporting the poison does not clear it.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(account_transition_guard(state).error(), "poisoned lock: another task failed inside");
    EXPECT_EQ(begin_account_transition(state).error(), "poisoned lock: another task failed inside");
    EXPECT_EQ(get_account_transition_epoch(state).error(), "poisoned lock: another task failed inside");
  }
}

TEST(TransitionGuard, AnExceptionThrownAfterTheGuardWasLetGoPoisonsNothing) {
  AppState state;
  try {
    auto guard = account_transition_guard(state);
    guard->release();
    throw std::runtime_error("after");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(account_transition_guard(state));
}

TEST(StoreLock, AnswersUnavailableWithoutAStoreAndPoisonedAfterAFailedHolder) {
  AppState state;
  EXPECT_EQ(lock_store(state).error(), "local metadata store is unavailable");
  try {
    auto lock = state.db.lock();
    throw std::runtime_error("x");
  } catch (const std::runtime_error&) {
  }
  // There is still no store here, so this also shows that poison is reported ahead of a missing
  // store.
  EXPECT_EQ(lock_store(state).error(), "db lock poisoned");
}

TEST(StopChannel, ASentStopIsSeenByTheReceiverAndWakesAWait) {
  auto channel = std::make_shared<StopChannel>();
  EXPECT_FALSE(channel->try_receive());
  EXPECT_FALSE(channel->wait_for(std::chrono::milliseconds(1)));
  // The send may come before or after the wait begins; both must work, because a sent stop stays
  // set, as the last check shows.
  auto waiter = std::async(std::launch::async, [channel] { return channel->wait_for(std::chrono::seconds(10)); });
  channel->send();
  EXPECT_TRUE(waiter.get());
  EXPECT_TRUE(channel->try_receive());
}

}  // namespace
}  // namespace qc
