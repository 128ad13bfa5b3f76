/*
 * Keeps the table of running watches, one per path, each owned by the account epoch it was started
 * under or handed to. Starting, handing over, removing and saving settings first take the account
 * transition guard and only then the watchers or store lock; stopping and listing take the
 * watchers lock alone. remove_source joins the pieces: it stops the watch, deletes the source, and
 * starts the watch again if the deletion fails.
 */
#include "watch/watch_registry.h"

#include "core/json_forms.h"
#include "core/parse_generations.h"
#include "readers/scrivener_paths.h"
#include "store/removal.h"
#include "store/sources.h"
#include "watch/events.h"
#include "watch/start_findings.h"
#include "watch/watch_start.h"

namespace qc::watch {

Json to_json(const StartWatchingResult& r) {
  Json j = Json::object();
  j["success"] = r.success;
  j["cloud_sync_warning"] = r.cloud_sync_warning ? Json(*r.cloud_sync_warning) : Json(nullptr);
  j["path"] = r.path;
  return j;
}

// The returned starter shares ownership of env, so it may outlive the caller's pointer. The
// extension's case does not matter: Draft.FDX gets the fdx watch, and whatever lacks that
// extension is taken as a Scrivener bundle.
WatchStarter machine_starter(std::shared_ptr<WatchEnv> env) {
  return [env](const std::string& path, std::uint64_t epoch) {
    return readers::has_extension_ignore_case(path, "fdx") ? start_fdx_watch(path, env, epoch)
                                                           : start_scrivener_watch(path, env, epoch);
  };
}

// Lets go of the sender after the message, so a second call on the same handle sends nothing.
void stop_watch_handle(WatchHandle& handle) {
  if (handle.stop_sender) handle.stop_sender->send();
  handle.stop_sender.reset();
  handle.epoch_cell.reset();
}

Result<StartWatchingResult> start_watching(App& app, WatchEnv& env, const std::string& path,
                                           std::optional<std::uint64_t> owner_epoch, const WatchStarter& starter) {
  AppState& state = app.state();
  if (auto st = env.fs->stat(path); !st.ok()) {
    // A link loop or a refused look is there but cannot be read: calling it missing would send the
    // writer looking for a file that is where they left it.
    if (st.error().kind != FsErrorKind::NotFound)
      return fail("Path cannot be read: " + path + ": " + st.error().message);
    return fail("Path does not exist: " + path);
  }

  // Every call looks again, before any lock, also when the watch already runs.
  LocationFindings findings = location_findings(env, path);
  StartWatchingResult answer{true, findings.cloud_folder_warning, path};

  std::uint64_t epoch = 0;
  {
    // First of two looks at the table. Both locks end with this block, so the starter below runs
    // without them, and what is found here has to be checked again afterwards.
    auto guard = account_transition_guard(state, owner_epoch);
    if (!guard) return std::move(guard).take_error();
    auto watchers = state.watchers.lock();
    if (watchers.poisoned()) return fail(kPoisonedLock);
    if (auto it = watchers->find(path); it != watchers->end()) {
      // A repeated start under the same epoch succeeds without a second watch; a path owned by
      // another epoch is refused, not taken over.
      if (it->second.owner_epoch == guard->epoch()) return answer;
      return fail(kOtherTransition);
    }
    epoch = guard->epoch();
  }

  auto started = starter(path, epoch);
  if (!started) return std::move(started).take_error();
  WatchHandle handle = std::move(started).value();

  {
    // Asks for the very epoch read in the first look, not the caller's optional one, so the watch
    // cannot be filed under a later owner.
    auto guard = account_transition_guard(state, epoch);
    if (!guard) {
      // The epoch moved on while the watch was being made: it belongs to nobody now.
      stop_watch_handle(handle);
      return std::move(guard).take_error();
    }
    auto watchers = state.watchers.lock();
    if (watchers.poisoned()) {
      stop_watch_handle(handle);
      return fail(kPoisonedLock);
    }
    if (auto it = watchers->find(path); it != watchers->end()) {
      // Another start of the same path won the race; one thread per path survives.
      stop_watch_handle(handle);
      if (it->second.owner_epoch == epoch) return answer;
      return fail(kOtherTransition);
    }
    watchers->emplace(path, WatcherEntry{std::move(handle), path, epoch});
    watchers.unlock();
    guard->release();
  }

  // Only a call that has just filed a new watch gets here, so a repeated start sends no
  // advisories; they go out after both locks are released.
  if (findings.conflicted_duplicate_warning) {
    send_watcher_error(*env.sink, path, "cloud_conflict", *findings.conflicted_duplicate_warning, epoch);
  }
  if (findings.dropbox_folder_advisory) {
    send_watcher_error(*env.sink, path, "cloud_sync_advisory", *findings.dropbox_folder_advisory, epoch);
  }
  if (findings.network_location_kind) {
    send_watcher_error(*env.sink, path, "network_volume",
                       "the watched project is on a " + *findings.network_location_kind, epoch);
  }
  return answer;
}

Result<bool> stop_watcher(AppState& state, const std::string& path, std::optional<std::uint64_t> owner_epoch) {
  auto watchers = state.watchers.lock();
  if (watchers.poisoned()) return fail(kPoisonedLock);
  auto it = watchers->find(path);
  if (it == watchers->end()) return false;
  // Without an owner epoch the watch is stopped whoever owns it; with one, a watch of another
  // epoch is left running and the answer is false.
  if (owner_epoch && *owner_epoch != it->second.owner_epoch) return false;
  stop_watch_handle(it->second.watch);
  watchers->erase(it);
  return true;
}

Result<bool> reassign_watcher_owner(AppState& state, const std::string& path, std::uint64_t previous_owner_epoch,
                                    std::uint64_t new_owner_epoch) {
  auto guard = account_transition_guard(state, new_owner_epoch);
  if (!guard) return std::move(guard).take_error();
  auto watchers = state.watchers.lock();
  if (watchers.poisoned()) return fail(kPoisonedLock);
  auto it = watchers->find(path);
  if (it == watchers->end()) return false;
  WatcherEntry& entry = it->second;
  // The new epoch is accepted too, so a repeated hand-over works: from 3 to 4 it succeeds twice,
  // while an entry owned by 2 is refused.
  if (entry.owner_epoch != new_owner_epoch && entry.owner_epoch != previous_owner_epoch) {
    return fail(kOtherTransition);
  }
  entry.owner_epoch = new_owner_epoch;
  // The entry's epoch decides who may stop the watch; the cell carries the new one to the watch
  // without a restart.
  if (entry.watch.epoch_cell) entry.watch.epoch_cell->store(new_owner_epoch);
  return true;
}

Result<std::vector<std::string>> get_watched_paths(AppState& state) {
  std::vector<std::string> keys;
  {
    auto watchers = state.watchers.lock();
    if (watchers.poisoned()) return fail(kPoisonedLock);
    keys.reserve(watchers->size());
    for (const auto& [key, entry] : *watchers) keys.push_back(key);
  }
  return keys;
}

Result<bool> remove_source(App& app, WatchEnv& env, const std::string& path, std::uint64_t owner_epoch,
                           const WatchStarter& starter) {
  AppState& state = app.state();
  auto guard = account_transition_guard(state, owner_epoch);
  if (!guard) return std::move(guard).take_error();
  // A sync of this path still reading finds its generation stale when it comes to record.
  next_parse_generation(path);
  const std::uint64_t epoch = guard->epoch();
  auto stopped = stop_watcher(state, path, epoch);
  if (!stopped) return std::move(stopped).take_error();

  // Kept instead of returned at once, because a failed deletion must still reach the restart
  // below.
  std::optional<std::string> error;
  bool deleted = false;
  {
    auto store = lock_store(state);
    if (!store) {
      error = store.error();
    } else {
      auto r = store::delete_source_by_path(store->db(), path);
      if (r) {
        deleted = r.value();
      } else {
        error = r.error().text();
      }
    }
  }
  // start_watching takes the transition guard itself, so this one is given up first.
  guard->release();
  if (!error) return deleted;
  // No watch was stopped, so there is none to bring back.
  if (!*stopped) return fail(*error);
  if (auto restarted = start_watching(app, env, path, epoch, starter); !restarted) {
    return fail(*error + "; watcher could not be restored, retry or restart Quenbrix");
  }
  return fail(*error);
}

Result<std::string> update_source_settings(App& app, const std::string& path,
                                           const std::optional<std::string>& project_id, const SourceSettings& settings,
                                           std::optional<bool> globally_paused, std::uint64_t transition_epoch) {
  AppState& state = app.state();
  auto guard = account_transition_guard(state, transition_epoch);
  if (!guard) return std::move(guard).take_error();
  auto store = lock_store(state);
  if (!store) return std::move(store).take_error();
  auto answer =
      store::apply_source_settings(store->db(), path, project_id,
                                   store::source_settings_write(settings, serialize_source_settings), globally_paused);
  // Let go in the reverse of the order taken, once the answer is complete.
  store->release();
  guard->release();
  return answer;
}

}  // namespace qc::watch
