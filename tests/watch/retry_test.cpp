#include "watch/retry.h"

#include <gtest/gtest.h>

namespace qc::watch {
namespace {

using namespace std::chrono_literals;

const SteadyInstant kT0 = SteadyInstant(100s);

TEST(ScheduleRewatchRetry, DelaysBeforeJitterDoubleUpToTheCap) {
  struct Case {
    const RetryPolicy* policy;
    std::vector<Nanos> d;  // undelayed d per retry already scheduled
  } cases[] = {
      {&SOURCE_UNREADABLE_RETRY, {500ms, 1s, 2s, 4s, 8s, 15s, 15s, 15s, 15s, 15s}},
      {&PERMISSION_DENIED_RETRY, {1s, 2s, 4s, 8s, 16s, 30s}},
  };
  for (const auto& c : cases) {
    // Jitter 0 gives exactly d/2; a huge window keeps the sequence going.
    RetryPolicy p = *c.policy;
    p.window = 10000s;
    RetryRecord retry;
    SteadyInstant now = kT0;
    for (std::size_t i = 0; i < c.d.size(); ++i) {
      auto next = schedule_rewatch_retry(retry, p, now, 0.0);
      ASSERT_TRUE(next) << i;
      EXPECT_EQ(*next - now, c.d[i] / 2) << "retry " << i;
      EXPECT_EQ(retry->attempts, i + 1);
      now = *next;
    }
    EXPECT_FALSE(schedule_rewatch_retry(retry, p, now, 0.0)) << "max_attempts reached";
    EXPECT_FALSE(retry);
  }
}

TEST(ScheduleRewatchRetry, JitterSpreadsTheDelayBetweenHalfAndWhole) {
  struct Case {
    double jitter;
    Nanos delay;
  } cases[] = {
      {0.0, 500ms}, {0.5, 750ms}, {0.999, 999500us}, {-3.0, 500ms}, {7.0, 1s},
  };
  for (const auto& c : cases) {
    RetryRecord retry;
    auto next = schedule_rewatch_retry(retry, PERMISSION_DENIED_RETRY, kT0, c.jitter);
    ASSERT_TRUE(next);
    EXPECT_EQ(*next - kT0, c.delay) << c.jitter;
  }
}

TEST(ScheduleRewatchRetry, OddWholeSecondsHalveIntoNanoseconds) {
  RetryPolicy p{3s + 200ms, 60s, 1000s, 5};
  RetryRecord retry;
  auto next = schedule_rewatch_retry(retry, p, kT0, 0.0);
  EXPECT_EQ(*next - kT0, 1600ms);
}

TEST(ScheduleRewatchRetry, ExponentStopsAtTwentyAndMaxCaps) {
  RetryPolicy p{1s, 2000000s, 100000000s, 40};
  RetryRecord retry = RetryState{kT0, kT0, 25};
  auto next = schedule_rewatch_retry(retry, p, kT0, 0.0);
  ASSERT_TRUE(next);
  EXPECT_EQ(*next - kT0, Nanos(1s) * (1 << 20) / 2);
  // An overflowing product falls back to max.
  RetryPolicy huge{Nanos(std::numeric_limits<std::int64_t>::max() / 4), 10s, 1000s, 40};
  RetryRecord overflowing = RetryState{kT0, kT0, 20};
  EXPECT_EQ(*schedule_rewatch_retry(overflowing, huge, kT0, 0.0) - kT0, 5s);
}

TEST(ScheduleRewatchRetry, WindowEndsTheSequenceOnThePlannedAttempt) {
  RetryRecord retry = RetryState{kT0, kT0, 2};
  // 4 s delay planned at 57.5 s after the first failure would land at 61.5 s > 60 s.
  EXPECT_FALSE(schedule_rewatch_retry(retry, PERMISSION_DENIED_RETRY, kT0 + 57500ms, 1.0));
  EXPECT_FALSE(retry);
  // Landing exactly on the window is still allowed.
  retry = RetryState{kT0, kT0, 2};
  EXPECT_TRUE(schedule_rewatch_retry(retry, PERMISSION_DENIED_RETRY, kT0 + 56s, 1.0));
}

TEST(RetryJitter, SeedRules) {
  EXPECT_EQ(seed_retry_jitter(WallTime(0s)).state, 0x9E3779B97F4A7C15ULL);
  EXPECT_EQ(seed_retry_jitter(WallTime(-1s)).state, 1u);
  EXPECT_EQ(seed_retry_jitter(WallTime(2s) + std::chrono::microseconds(3)).state, 2'000'003'000u);
}

TEST(RetryJitter, XorshiftStarSequenceIsReproducibleAndInRange) {
  // Reference values computed by hand from the recurrence for the state 1.
  RetryJitter j{1};
  std::uint64_t x = 1;
  for (int i = 0; i < 1000; ++i) {
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
    const double expected = static_cast<double>((x * 0x2545F4914F6CDD1DULL) >> 11) / 9007199254740992.0;
    const double got = next_retry_jitter(j);
    ASSERT_EQ(got, expected);
    ASSERT_GE(got, 0.0);
    ASSERT_LT(got, 1.0);
  }
  // Two watchers seeded in the same nanosecond draw the same values.
  RetryJitter a = seed_retry_jitter(WallTime(5s)), b = seed_retry_jitter(WallTime(5s));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(next_retry_jitter(a), next_retry_jitter(b));
}

TEST(RetryJitter, FirstValueOfStateOne) {
  RetryJitter j{1};
  // x = 1 -> 1 ^ (1 << 25) = 0x2000001 -> ^ (x >> 27) unchanged; times the multiplier, >> 11.
  const std::uint64_t x = 0x2000001ULL;
  EXPECT_EQ(next_retry_jitter(j), static_cast<double>((x * 0x2545F4914F6CDD1DULL) >> 11) * 0x1.0p-53);
  EXPECT_EQ(j.state, x);
}

TEST(FsErrorCode, RefusalCodeFirstThenPermission) {
  FsError denied{FsErrorKind::PermissionDenied, "Permission denied", EACCES, std::nullopt};
  FsError placeholder{FsErrorKind::InvalidData, "source file x is a cloud-only placeholder", 0, "cloud_placeholder"};
  FsError missing = FsError::not_found();
  FsError utf8{FsErrorKind::InvalidData, "invalid utf-8 sequence", 0, std::nullopt};
  EXPECT_EQ(fs_error_code(denied), "permission_denied");
  EXPECT_EQ(fs_error_code(placeholder), "cloud_placeholder");
  EXPECT_EQ(fs_error_code(missing), std::nullopt);
  EXPECT_EQ(fs_error_code(utf8), std::nullopt);
}

// A key that fails every time, read on each attempt as soon as it is due: the decisions end in
// one give-up with the failure's code, after the attempts and window of its policy.
TEST(DecideReadFailure, RetriesThenGivesUpWithTheCode) {
  struct Case {
    FsError error;
    const char* code;
    int retries;
  } cases[] = {
      {FsError{FsErrorKind::PermissionDenied, "Permission denied", EACCES, {}}, "permission_denied", 6},
      {FsError{FsErrorKind::InvalidData, "stream did not contain valid UTF-8", 0, {}}, "source_unreadable", 10},
  };
  for (const auto& c : cases) {
    RetryRecord retry;
    RetryJitter jitter{42};
    SteadyInstant now = kT0;
    int scheduled = 0;
    for (;;) {
      auto d = decide_read_failure(retry, c.error, now, jitter);
      EXPECT_EQ(d.code, c.code);
      if (d.action == ReadFailureDecision::Action::Report) {
        EXPECT_TRUE(d.gave_up);
        break;
      }
      ++scheduled;
      ASSERT_LE(scheduled, 20);
      EXPECT_FALSE(retry_due(retry, *d.next_attempt - 1ns));
      EXPECT_TRUE(retry_due(retry, *d.next_attempt));
      now = *d.next_attempt;
    }
    EXPECT_LE(scheduled, c.retries);
    EXPECT_FALSE(retry);
  }
}

TEST(DecideReadFailure, PermissionDeniedWithFixedSeedGivesUpAtTheSixthRetry) {
  // With immediate retries the window (60 s) is never the limit: the failure that finds 6 retries
  // already scheduled is the one reported.
  RetryRecord retry;
  RetryJitter jitter{7};
  FsError denied{FsErrorKind::PermissionDenied, "Permission denied", EACCES, {}};
  SteadyInstant now = kT0;
  std::vector<Nanos> delays;
  for (int i = 0; i < 6; ++i) {
    auto d = decide_read_failure(retry, denied, now, jitter);
    ASSERT_EQ(d.action, ReadFailureDecision::Action::Retry) << i;
    delays.push_back(*d.next_attempt - now);
    now = *d.next_attempt;
  }
  const Nanos bounds[] = {1s, 2s, 4s, 8s, 16s, 30s};
  for (int i = 0; i < 6; ++i) {
    EXPECT_GE(delays[i], bounds[i] / 2) << i;
    EXPECT_LT(delays[i], bounds[i]) << i;
  }
  auto last = decide_read_failure(retry, denied, now, jitter);
  EXPECT_EQ(last.action, ReadFailureDecision::Action::Report);
  EXPECT_TRUE(last.gave_up);
  EXPECT_EQ(last.code, "permission_denied");
}

TEST(DecideReadFailure, SourceUnreadableWindowEndsBeforeTenRetries) {
  // Waiting 2 s of quiet before each attempt (the Final Draft loop) stretches the sequence; the
  // 120 s window then ends it, or the tenth retry does.
  RetryRecord retry;
  RetryJitter jitter{0x1234};
  FsError bad{FsErrorKind::InvalidData, "invalid utf-8", 0, {}};
  SteadyInstant now = kT0;
  int scheduled = 0;
  for (;;) {
    auto d = decide_read_failure(retry, bad, now, jitter);
    if (d.action == ReadFailureDecision::Action::Report) break;
    ++scheduled;
    now = std::max(*d.next_attempt, now + 2s);
  }
  EXPECT_LE(scheduled, 10);
  EXPECT_LE(now - kT0, 120s + 15s);
}

TEST(DecideReadFailure, CodedRefusalsAreReportedAtOnceAndDropTheRecord) {
  for (const char* code :
       {"source_too_large", "invalid_source_segment", "source_path_not_confined", "cloud_placeholder"}) {
    RetryRecord retry = RetryState{kT0, kT0 + 1s, 2};
    RetryJitter jitter{1};
    FsError e{FsErrorKind::InvalidData, "refused", 0, code};
    auto d = decide_read_failure(retry, e, kT0, jitter);
    EXPECT_EQ(d.action, ReadFailureDecision::Action::Report) << code;
    EXPECT_FALSE(d.gave_up);
    EXPECT_EQ(d.code, code);
    EXPECT_FALSE(retry);
    EXPECT_EQ(jitter.state, 1u) << "no jitter drawn for a refusal";
  }
}

TEST(DecideReadFailure, DroppedRecordGivesALaterFailureItsFullWindow) {
  // A document whose retries ran for 50 s and was then found deleted: its record is dropped, and
  // when it comes back and fails again the sequence starts over.
  RetryRecord retry;
  RetryJitter jitter{9};
  FsError denied{FsErrorKind::PermissionDenied, "Permission denied", EACCES, {}};
  retry = RetryState{kT0, kT0 + 50s, 5};
  retry.reset();  // found missing
  auto d = decide_read_failure(retry, denied, kT0 + 55s, jitter);
  ASSERT_EQ(d.action, ReadFailureDecision::Action::Retry);
  EXPECT_EQ(retry->first_failure, kT0 + 55s);
  EXPECT_EQ(retry->attempts, 1u);
}

}  // namespace
}  // namespace qc::watch
