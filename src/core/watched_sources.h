#pragma once
// The watched-source check that reader commands and the watch subsystem share: a path must be
// watched under the current account transition. emit_watcher_error comes with it.
#include <cstdint>
#include <string>

#include "core/app.h"
#include "core/event_payloads.h"  // emit_watcher_error
#include "core/result.h"
#include "core/state.h"

namespace qc {

inline constexpr const char* kNotWatched = "not_watched: path is not a watched source";
inline constexpr const char* kWatcherOtherTransition = "watcher belongs to a different account transition";

// Takes the account-transition guard (no epoch check), then the watch registry, and looks `path`
// up as an exact key. Answers the watch's owner epoch when it is the current transition epoch;
// "not_watched: path is not a watched source" or "watcher belongs to a different account
// transition" otherwise, or the guard's and the registry lock's texts. Changes nothing, and holds
// neither lock once it returns.
Result<std::uint64_t> ensure_watched_for_transition(AppState& state, const std::string& path);

}  // namespace qc
