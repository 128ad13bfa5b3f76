#pragma once
// The registry of running watches (the `watchers` part of AppState) and the operations that add a
// watch to it, stop one, move one to another account transition or list them.
//
// Locks: the account-transition lock first, then `watchers`; neither is held while a notifier is
// made, a thread starts, metadata is read or an event is emitted.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "core/app.h"
#include "watch/watch_env.h"

namespace qc::watch {

inline constexpr const char* kOtherTransition = "watcher belongs to a different account transition";

struct StartWatchingResult {
  bool success = true;
  std::optional<std::string> cloud_sync_warning;
  // The key the watch runs under (the path's canonical spelling): the page keeps its records of
  // the manuscript under this text, so its later commands and the watch's events name one source.
  std::string path;
};
Json to_json(const StartWatchingResult& r);

// Starts the watch of one path under an epoch: start_fdx_watch or start_scrivener_watch.
using WatchStarter = std::function<Result<WatchHandle>(const std::string& path, std::uint64_t epoch)>;
WatchStarter machine_starter(std::shared_ptr<WatchEnv> env);

Result<StartWatchingResult> start_watching(App& app, WatchEnv& env, const std::string& path,
                                           std::optional<std::uint64_t> owner_epoch, const WatchStarter& starter);

// Sends the stop message and lets go of the handle; never waits for the thread.
void stop_watch_handle(WatchHandle& handle);

Result<bool> stop_watcher(AppState& state, const std::string& path, std::optional<std::uint64_t> owner_epoch);
Result<bool> reassign_watcher_owner(AppState& state, const std::string& path, std::uint64_t previous_owner_epoch,
                                    std::uint64_t new_owner_epoch);
Result<std::vector<std::string>> get_watched_paths(AppState& state);

// Forgets a linked manuscript: stops its watch (when this epoch owns it) and deletes the stored
// source; when the delete fails, the stopped watch is started again under the same epoch.
Result<bool> remove_source(App& app, WatchEnv& env, const std::string& path, std::uint64_t owner_epoch,
                           const WatchStarter& starter);

// Stores a source's project id and settings (and its global pause key); answers the source's id.
Result<std::string> update_source_settings(App& app, const std::string& path,
                                           const std::optional<std::string>& project_id, const SourceSettings& settings,
                                           std::optional<bool> globally_paused, std::uint64_t transition_epoch);

}  // namespace qc::watch
