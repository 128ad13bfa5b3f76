#pragma once
// Back-off with jitter for the failed reads of the watch loops. A read that fails with
// "permission_denied", or without any source error code ("source_unreadable"), is not reported at
// once: it is retried until the policy gives up, and only the give-up is reported.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "env/clock.h"
#include "env/file_system.h"

namespace qc::watch {

struct RetryPolicy {
  Nanos base;
  Nanos max;
  Nanos window;
  std::uint32_t max_attempts;
};

inline constexpr RetryPolicy SOURCE_UNREADABLE_RETRY{std::chrono::milliseconds(500), std::chrono::seconds(15),
                                                     std::chrono::seconds(120), 10};
inline constexpr RetryPolicy PERMISSION_DENIED_RETRY{std::chrono::seconds(1), std::chrono::seconds(30),
                                                     std::chrono::seconds(60), 6};

struct RetryState {
  SteadyInstant first_failure;
  SteadyInstant next_attempt;
  std::uint32_t attempts = 0;  // retries scheduled so far
};

// A file's retry record: empty while no failed read waits for a later attempt. A loop drops it
// after a successful read, a failure that is not retried, a give-up, and when the file is found
// missing or deleted, so that a later failure gets its full retry window.
using RetryRecord = std::optional<RetryState>;

// The next attempt, or nullopt when the policy gives up (the record is then removed).
std::optional<SteadyInstant> schedule_rewatch_retry(RetryRecord& record, const RetryPolicy& policy, SteadyInstant now,
                                                    double jitter);

// xorshift64* state, one per watcher thread.
struct RetryJitter {
  std::uint64_t state = 0x9E3779B97F4A7C15ULL;
};

// Seeded from the wall clock in nanoseconds since 1970 (wrapping); 1 before 1970; a zero value
// becomes 0x9E3779B97F4A7C15.
RetryJitter seed_retry_jitter(WallTime now);
double next_retry_jitter(RetryJitter& jitter);  // [0, 1); advances the state

// Whether a held file may be read at `now`: no record, or its next attempt has come.
bool retry_due(const RetryRecord& record, SteadyInstant now);

// The source error code of a failed read: the refusal's own code when it carries one, else
// "permission_denied" for an access refusal, else none.
std::optional<std::string> fs_error_code(const FsError& error);

// What a loop does with the failed read of a settled file.
struct ReadFailureDecision {
  enum class Action {
    Report,  // report `code` with the error's text now; the key's retry record is gone
    Retry,   // hold the key until `next_attempt`; report nothing
  };
  Action action = Action::Report;
  std::string code;
  std::optional<SteadyInstant> next_attempt;
  bool gave_up = false;  // Report because the retry policy ended the sequence
};

// Coded refusals other than "permission_denied" are reported at once and drop the record;
// "permission_denied" and uncoded failures ("source_unreadable") draw one jitter value and are
// retried under their policy, and reported with their code when it gives up.
ReadFailureDecision decide_read_failure(RetryRecord& record, const FsError& error, SteadyInstant now,
                                        RetryJitter& jitter);

}  // namespace qc::watch
