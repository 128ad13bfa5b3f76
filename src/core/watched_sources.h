#pragma once
// The watched-source check that reader commands and the watch subsystem share: a path must be
// watched under the current account transition. emit_watcher_error comes with it.
#include <cstdint>
#include <string>

#include "common/result.h"
#include "core/app.h"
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

// Sends "watcher:error" to every web view, for the reader and sync jobs that find an unreadable
// file outside a watch loop. A payload that cannot be delivered is dropped.
void emit_watcher_error(App& app, const std::string& path, const std::string& code, const std::string& message,
                        std::uint64_t epoch);

}  // namespace qc
