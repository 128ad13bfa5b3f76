/*
 * A queue is one settings value whose key combines the current scope, a fixed name and the
 * caller's key. Loading, saving and clearing take the transition guard and then the store lock,
 * and saving redacts the text before it is written. The sweep takes no lock itself: it works on
 * the database it is given, goes through the queues of all scopes, and rewrites those that
 * redaction changes or deletes those it cannot read or rewrite.
 */
#include "sync/offline_queue.h"

#include <optional>
#include <vector>

#include "common/log.h"
#include "common/log_safe.h"
#include "store/settings.h"
#include "sync/account_scopes.h"
#include "sync/offline_queue_redaction.h"
#include "sync/source_identity.h"

namespace qc::sync {

namespace {

constexpr std::string_view kAccountPrefix = "acct:";

std::string kind_of(const store::StoreError& error) { return error_kind_or_unknown(error.debug_description()); }

}  // namespace

// An empty key adds no second colon, so that queue sits under the bare name; key "p" puts ":p"
// after it.
std::string offline_queue_key(const store::MetadataDb& db, std::string_view key) {
  std::string out = store::scope_prefix(db.current_scope());
  out += store::kOfflineQueueName;
  if (!key.empty()) out.append(":").append(key);
  return out;
}

bool is_offline_queue_key(std::string_view settings_key) {
  const std::string_view name = store::kOfflineQueueName;
  if (settings_key.starts_with(name)) return true;
  if (!settings_key.starts_with(kAccountPrefix)) return false;
  // Judged at the first colon after the prefix only, where offline_queue_key puts the name.
  const std::string_view rest = settings_key.substr(kAccountPrefix.size());
  // "acct:42:" followed by the queue name leaves "42:" and the name, and matches after the colon.
  // With "acct:42:x:" before the name, the part after the colon starts with "x:" and does not
  // match, however the key ends.
  const auto colon = rest.find(':');
  return colon != std::string_view::npos && rest.substr(colon + 1).starts_with(name);
}

Result<std::optional<std::string>> load_offline_queue(AppState& state, const std::string& key,
                                                      std::uint64_t transition_epoch) {
  auto guard = account_transition_guard(state, transition_epoch);
  if (!guard) return std::move(guard).take_error();
  auto store = lock_store(state);
  if (!store) return std::move(store).take_error();
  // The key is built under the store lock because it depends on the database's current scope.
  auto value = store::settings_get(store->db(), offline_queue_key(store->db(), key));
  if (!value) return fail(value.error().text());
  // An empty optional means that no queue is stored under this key, which is not an error.
  return std::move(*value);
}

Status save_offline_queue(AppState& state, const IdentityEnv& identity, const std::string& key,
                          const std::string& queue_json, std::uint64_t transition_epoch) {
  auto guard = account_transition_guard(state, transition_epoch);
  if (!guard) return std::move(guard).take_error();
  auto store = lock_store(state);
  if (!store) return std::move(store).take_error();
  store::MetadataDb& db = store->db();
  // A key that is not empty is taken as a project path. While that path is in conflict with a
  // stored source, nothing is written; an empty key names no path and skips the test.
  if (!key.empty() && find_identity_conflict(db, key, identity)) return fail(kIdentityChoiceRequired);
  const std::string redacted = redact_offline_queue_json(queue_json);
  auto written = store::settings_put(db, offline_queue_key(db, key), redacted);
  if (!written) return fail(written.error().text());
  return {};
}

Status clear_offline_queue(AppState& state, const std::string& key, std::uint64_t transition_epoch) {
  auto guard = account_transition_guard(state, transition_epoch);
  if (!guard) return std::move(guard).take_error();
  auto store = lock_store(state);
  if (!store) return std::move(store).take_error();
  auto deleted = store::settings_delete(store->db(), offline_queue_key(store->db(), key));
  if (!deleted) return fail(deleted.error().text());
  return {};
}

SweepCounts redact_offline_queue_blobs(store::MetadataDb& db) {
  SweepCounts counts;
  auto unscoped = store::list_settings_keys(db, store::kOfflineQueueName);
  auto scoped = store::list_settings_keys(db, kAccountPrefix);
  // Both listings are needed to cover keys with and without an account prefix, so if either fails
  // nothing is swept and the counts stay zero.
  if (!unscoped || !scoped) {
    log_record(LogLevel::Error, kSyncLogTarget, "offline-queue redaction sweep could not list settings keys");
    return counts;
  }
  std::vector<std::string> work = std::move(*unscoped);
  for (auto& key : *scoped) {
    // The account listing also holds other settings, which must not be redacted or deleted.
    if (is_offline_queue_key(key)) work.push_back(std::move(key));
  }

  for (const auto& key : work) {
    auto stored = store::settings_get(db, key);
    if (stored && !*stored) continue;  // gone since the listing
    // Set only when the rewrite failed. While it is empty at the delete below, the read failed,
    // and only then may `stored.error()` be used.
    std::optional<store::StoreError> unreadable;
    if (stored) {
      const std::string redacted = redact_offline_queue_json(**stored);
      // Text that redaction leaves as it is needs no write and is not counted.
      if (redacted == **stored) continue;
      auto rewritten = store::settings_put(db, key, redacted);
      if (rewritten) {
        ++counts.redacted;
        continue;
      }
      // No `continue` here: control falls through to the delete.
      unreadable = rewritten.error();
    } else if (log_enabled()) {
      // Not text (invalid UTF-8, a BLOB): it cannot be redacted, and may hold manuscript text.
      log_record(LogLevel::Warn, kSyncLogTarget,
                 "event=sync.offline_queue_unreadable key=" + path_log_tag(key) + " kind=" + kind_of(stored.error()));
    }
    // Manuscript text must not stay behind: a row that cannot be read or rewritten goes. Only a
    // delete that worked counts; otherwise the row is still there and the next start tries again.
    auto deleted = store::settings_delete(db, key);
    if (deleted) {
      ++counts.deleted;
      continue;
    }
    ++counts.failed;
    if (log_enabled()) {
      const std::string first_kind = unreadable ? kind_of(*unreadable) : kind_of(stored.error());
      log_record(LogLevel::Error, kSyncLogTarget,
                 "event=sync.offline_queue_sweep_failed key=" + path_log_tag(key) +
                     (unreadable ? " rewrite_kind=" : " read_kind=") + first_kind +
                     " delete_kind=" + kind_of(deleted.error()));
    }
  }

  // Failed rows alone do not lead to a vacuum: with 0 redacted, 0 deleted and 2 failed the sweep
  // ends here.
  if (counts.redacted + counts.deleted == 0) return counts;
  (void)db.execute("VACUUM");  // only to drop the old text's pages; the rows are clean either way
  if (log_enabled()) {
    log_record(LogLevel::Info, kSyncLogTarget,
               "offline-queue redaction sweep: redacted " + std::to_string(counts.redacted) +
                   " blob(s) in place, deleted " + std::to_string(counts.deleted) +
                   " blob(s) that could not be rewritten");
  }
  return counts;
}

}  // namespace qc::sync
