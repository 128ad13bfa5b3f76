/*
 * Decides whether a failed read is tried again and when, with a jittered delay that doubles up to
 * a cap. decide_read_failure sorts the error, draws a fraction and lets schedule_rewatch_retry
 * update the record; retry_due then holds the file until the stored time. Record and jitter state
 * belong to the caller, who must clear the record after a successful read, since nothing here sees
 * one.
 */
#include "watch/retry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qc::watch {

namespace {
constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
}

// With a base of 500 ms and a cap of 15 s, the first delay lies between 250 and 500 ms; the sixth
// would double to 16 s, is capped, and lies between 7.5 and 15 s.
std::optional<SteadyInstant> schedule_rewatch_retry(RetryRecord& record, const RetryPolicy& policy, SteadyInstant now,
                                                    double jitter) {
  if (!record) record = RetryState{now, now, 0};
  RetryState& r = *record;
  if (r.attempts >= policy.max_attempts) {
    record.reset();
    return std::nullopt;
  }
  // base * 2^min(attempts, 20), saturating at max on overflow.
  const std::uint32_t shift = std::min<std::uint32_t>(r.attempts, 20);
  const std::int64_t base = policy.base.count();
  const std::int64_t factor = std::int64_t{1} << shift;
  // Dividing first finds the overflow without causing it, since signed overflow is undefined.
  Nanos d = (base > 0 && base > std::numeric_limits<std::int64_t>::max() / factor) ? policy.max : Nanos(base * factor);
  d = std::min(d, policy.max);
  // Half of d, as whole seconds and nanoseconds halved apart (an odd second gives its half back
  // in nanoseconds); the delay lies between d/2 and d.
  const std::int64_t secs = d.count() / kNanosPerSecond;
  const std::int64_t nanos = d.count() % kNanosPerSecond;
  const Nanos h(secs / 2 * kNanosPerSecond + nanos / 2 + (secs % 2 ? kNanosPerSecond / 2 : 0));
  // std::clamp would let a NaN through to llround, so it is turned into 0 first.
  const double fraction = std::clamp(std::isnan(jitter) ? 0.0 : jitter, 0.0, 1.0);
  const double j_seconds = static_cast<double>(h.count()) / 1e9 * fraction;
  const Nanos j(static_cast<std::int64_t>(std::llround(j_seconds * 1e9)));
  const SteadyInstant next = now + h + j;
  // The window is measured to the next attempt, not to now: with 60 s, a failure at 50 s whose
  // delay is 15 s gives up at once.
  if (next - r.first_failure <= policy.window) {
    r.attempts += 1;
    r.next_attempt = next;
    return next;
  }
  record.reset();
  return std::nullopt;
}

RetryJitter seed_retry_jitter(WallTime now) {
  const auto since = now.time_since_epoch();
  if (since < WallTime::duration::zero()) return RetryJitter{1};
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
  const auto nanos = std::chrono::duration_cast<Nanos>(since - secs);
  std::uint64_t seed =
      static_cast<std::uint64_t>(secs.count()) * 1'000'000'000ULL + static_cast<std::uint64_t>(nanos.count());
  // A xorshift state of zero stays zero, and every draw would then be 0.
  if (seed == 0) seed = 0x9E3779B97F4A7C15ULL;
  return RetryJitter{seed};
}

double next_retry_jitter(RetryJitter& jitter) {
  std::uint64_t x = jitter.state;
  x ^= x >> 12;
  x ^= x << 25;
  x ^= x >> 27;
  jitter.state = x;
  const std::uint64_t product = x * 0x2545F4914F6CDD1DULL;
  // The top 53 bits fill a double exactly; the largest result is 1 - 2^-53, so 1 is never reached.
  return static_cast<double>(product >> 11) * 0x1.0p-53;
}

bool retry_due(const RetryRecord& record, SteadyInstant now) { return !record || now >= record->next_attempt; }

std::optional<std::string> fs_error_code(const FsError& error) {
  if (error.code) return error.code;
  if (error.kind == FsErrorKind::PermissionDenied) return "permission_denied";
  return std::nullopt;
}

ReadFailureDecision decide_read_failure(RetryRecord& record, const FsError& error, SteadyInstant now,
                                        RetryJitter& jitter) {
  ReadFailureDecision d;
  auto code = fs_error_code(error);
  if (code && *code != "permission_denied") {
    record.reset();
    d.code = *code;
    return d;
  }
  d.code = code ? *code : "source_unreadable";
  // The policy is chosen anew for this failure, but the record's count and first failure carry
  // over: after six uncoded retries, a permission refusal gives up at once.
  const RetryPolicy& policy = d.code == "permission_denied" ? PERMISSION_DENIED_RETRY : SOURCE_UNREADABLE_RETRY;
  const double fraction = next_retry_jitter(jitter);
  if (auto next = schedule_rewatch_retry(record, policy, now, fraction)) {
    d.action = ReadFailureDecision::Action::Retry;
    d.next_attempt = *next;
  } else {
    d.gave_up = true;
  }
  return d;
}

}  // namespace qc::watch
