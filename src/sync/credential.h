#pragma once
// The web interface's refresh token: durably in the desktop's credential store when it can be,
// otherwise only in this process's memory, with a mark in the metadata store (`credential_tainted`)
// while the durable copy must not be trusted. The token is opaque: never parsed, logged or written
// to the metadata store.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/json.h"
#include "common/result.h"
#include "core/guarded.h"
#include "core/state.h"
#include "platform/credential_store.h"

namespace qc::sync {

struct CredentialStorage {
  bool durable = false;
  std::string backend;  // "os_keyring" or "session_memory"
};

Json credential_storage_json(const CredentialStorage& storage);

inline constexpr const char* kRefreshTokenKey = "quenbrix_refresh_token";
inline constexpr const char* kCredentialService = "com.quenbrix.companion";
inline constexpr const char* kUnknownCredentialKey = "unknown credential key";
inline constexpr const char* kLocalDatabaseUnavailable = "local database unavailable";
inline constexpr const char* kCouldNotClearCredential = "could not clear the stored credential: ";
inline constexpr const char* kBackendOsKeyring = "os_keyring";
inline constexpr const char* kBackendSessionMemory = "session_memory";

// The session copy of the token, behind its own mutex (never held with the store lock). It only
// ever holds the refresh token, and is gone with the process.
class SessionCredential {
 public:
  SessionCredential() = default;
  SessionCredential(const SessionCredential&) = delete;
  SessionCredential& operator=(const SessionCredential&) = delete;
  ~SessionCredential();

  Result<std::optional<std::string>> read();
  Status set(const std::string& token);  // replaces (and wipes) an earlier copy
  Status clear();
  // For tests of the poisoned-lock answers.
  Guarded<std::optional<std::string>>& guarded() { return token_; }

 private:
  Guarded<std::optional<std::string>> token_;
};

// What the credential commands work on.
struct CredentialContext {
  AppState& state;
  platform::CredentialStore& store;  // the durable copy
  SessionCredential& session;
};

Result<std::optional<std::string>> get_credential(CredentialContext& ctx, const std::string& key);
Result<CredentialStorage> store_credential(CredentialContext& ctx, const std::string& key, const std::string& value,
                                           std::optional<std::uint64_t> transition_epoch);
// Clears the session copy whatever happens. A durable entry that cannot be deleted (for any reason
// but there being none) answers "could not clear the stored credential: <kind>" and leaves the
// mark set, so the token left behind is never answered again.
Status delete_credential(CredentialContext& ctx, const std::string& key, std::optional<std::uint64_t> transition_epoch);
Status invalidate_account_session(CredentialContext& ctx, std::uint64_t transition_epoch);

}  // namespace qc::sync
