/*
 * Checks that a path is watched under the current account transition, and sends watcher errors to
 * the windows. The check holds the transition lock and the registry lock together, so the epoch
 * and the entry it compares belong to the same moment.
 */
#include "core/watched_sources.h"

#include "common/watch_payloads.h"

namespace qc {

Result<std::uint64_t> ensure_watched_for_transition(AppState& state, const std::string& path) {
  auto guard = account_transition_guard(state);
  if (!guard) return std::move(guard).take_error();
  const std::uint64_t current = guard->epoch();
  auto watchers = state.watchers.lock();  // after the transition lock, as the lock order says
  if (watchers.poisoned()) return fail(kPoisonedLock);
  const auto it = watchers->find(path);
  if (it == watchers->end()) return fail(kNotWatched);
  // A matching path is not enough: an entry owned by epoch 3 is refused once the current epoch is
  // 4.
  if (it->second.owner_epoch != current) return fail(kWatcherOtherTransition);
  return current;
}

void emit_watcher_error(App& app, const std::string& path, const std::string& code, const std::string& message,
                        std::uint64_t epoch) {
  app.emit_all(std::string(kWatcherError), payload_json(WatcherErrorPayload{path, code, message, epoch}));
}

}  // namespace qc
