#include "sync/credential.h"

#include "platform/secret_service.h"
#include "store/account_scope.h"
#include "store/settings.h"

namespace qc::sync {

namespace {

// The store as the credential commands lock it: their own texts for a poisoned or absent store.
Result<StoreLock> lock_credential_store(AppState& state) {
  auto lock = state.db.lock();
  if (lock.poisoned()) return fail(kPoisonedLock);
  if (!*lock) return fail(kLocalDatabaseUnavailable);
  return StoreLock(std::move(lock));
}

Result<bool> read_tainted(AppState& state) {
  auto store = lock_credential_store(state);
  if (!store) return std::move(store).take_error();
  auto mark = store::settings_get(store->db(), store::kCredentialTaintedKey);
  if (!mark) return fail(mark.error().text());
  return mark->has_value();
}

Status set_tainted(AppState& state, bool tainted) {
  auto store = lock_credential_store(state);
  if (!store) return std::move(store).take_error();
  if (tainted) {
    if (auto put = store::settings_put(store->db(), store::kCredentialTaintedKey, "1"); !put) {
      return fail(put.error().text());
    }
  } else if (auto deleted = store::settings_delete(store->db(), store::kCredentialTaintedKey); !deleted) {
    return fail(deleted.error().text());
  }
  return {};
}

}  // namespace

SessionCredential::~SessionCredential() {
  auto token = token_.lock();
  if (*token) platform::wipe_secret(**token);
}

Result<std::optional<std::string>> SessionCredential::read() {
  auto token = token_.lock();
  if (token.poisoned()) return fail(kPoisonedLock);
  return *token;
}

Status SessionCredential::set(const std::string& value) {
  auto token = token_.lock();
  if (token.poisoned()) return fail(kPoisonedLock);
  if (*token) platform::wipe_secret(**token);
  *token = value;
  return {};
}

Status SessionCredential::clear() {
  auto token = token_.lock();
  if (token.poisoned()) return fail(kPoisonedLock);
  if (*token) platform::wipe_secret(**token);
  token->reset();
  return {};
}

Result<std::optional<std::string>> get_credential(CredentialContext& ctx, const std::string& key) {
  // The store comes first, so a store failure is the answer even for an unknown key.
  auto tainted = read_tainted(ctx.state);
  if (!tainted) return std::move(tainted).take_error();
  if (key != kRefreshTokenKey) return fail(kUnknownCredentialKey);
  if (*tainted) return ctx.session.read();
  auto stored = ctx.store.read(kCredentialService, kRefreshTokenKey);
  if (stored) return std::move(stored).value();
  // No entry means signed out: a session copy from an earlier failed write must not revive it.
  if (stored.error_record().code == platform::kCredentialNoEntry) return std::optional<std::string>();
  return ctx.session.read();
}

Result<CredentialStorage> store_credential(CredentialContext& ctx, const std::string& key, const std::string& value,
                                           std::optional<std::uint64_t> transition_epoch) {
  auto guard = account_transition_guard(ctx.state, transition_epoch);
  if (!guard) return std::move(guard).take_error();
  if (key != kRefreshTokenKey) return fail(kUnknownCredentialKey);

  CredentialStorage storage;
  const auto written = ctx.store.write(kCredentialService, kRefreshTokenKey, value);
  if (written) {
    // The durable token is the one: an older session copy from a failed write must never be
    // answered for it (a locked keyring falls back to the session copy).
    if (auto cleared = ctx.session.clear(); !cleared) return std::move(cleared).take_error();
    storage.durable = true;
    storage.backend = kBackendOsKeyring;
  } else {
    // An older durable token must not outlive the one that could not be written over it.
    (void)ctx.store.remove(kCredentialService, kRefreshTokenKey);
    if (auto kept = ctx.session.set(value); !kept) return std::move(kept).take_error();
    storage.durable = false;
    storage.backend = kBackendSessionMemory;
  }
  if (auto marked = set_tainted(ctx.state, !storage.durable); !marked) return std::move(marked).take_error();
  return storage;
}

Status delete_credential(CredentialContext& ctx, const std::string& key,
                         std::optional<std::uint64_t> transition_epoch) {
  auto guard = account_transition_guard(ctx.state, transition_epoch);
  if (!guard) return std::move(guard).take_error();
  if (key != kRefreshTokenKey) return fail(kUnknownCredentialKey);

  // No read first: an entry whose secret cannot be read must still go.
  const auto removed = ctx.store.remove(kCredentialService, kRefreshTokenKey);
  const bool left_behind = !removed && removed.error_record().code != platform::kCredentialNoEntry;
  auto cleared = ctx.session.clear();
  if (left_behind) {
    // The entry stays; the mark keeps get_credential from ever answering it. If even the mark
    // cannot be written the answer is still this failure: the sign-out did not complete.
    (void)set_tainted(ctx.state, true);
    return fail(std::string(kCouldNotClearCredential) + removed.error_record().code);
  }
  if (!cleared) return cleared;
  return set_tainted(ctx.state, false);
}

Status invalidate_account_session(CredentialContext& ctx, std::uint64_t transition_epoch) {
  auto guard = account_transition_guard(ctx.state, transition_epoch);
  if (!guard) return std::move(guard).take_error();
  {
    auto store = lock_credential_store(ctx.state);
    if (!store) return std::move(store).take_error();
    if (auto tainted = store::taint_credential_scope(store->db()); !tainted) return fail(tainted.error().text());
  }
  return ctx.session.clear();
}

Json credential_storage_json(const CredentialStorage& s) {
  Json out = Json::object();
  out["durable"] = s.durable;
  out["backend"] = s.backend;
  return out;
}

}  // namespace qc::sync
