#pragma once
// The credential store: one generic entry per service and user. The program keeps it in the
// desktop's Secret Service (platform/secret_service.h) whichever desktop backend runs; it is handed
// to the credential commands at the composition root, and tests hand in a fake.
#include <optional>
#include <string>

#include "common/result.h"

namespace qc::platform {

// The codes of a credential store's failures, the words an answer names them by.
inline constexpr const char* kCredentialPlatformFailure = "platform_failure";   // no bus or service, or it failed
inline constexpr const char* kCredentialNoStorageAccess = "no_storage_access";  // locked, or access refused
inline constexpr const char* kCredentialNoEntry = "no_entry";
inline constexpr const char* kCredentialBadEncoding = "bad_encoding";  // the stored secret is not UTF-8 text
inline constexpr const char* kCredentialTooLong = "too_long";          // over the store's limit (2560 bytes as UTF-16)
inline constexpr const char* kCredentialInvalid = "invalid";           // an empty service or user
inline constexpr const char* kCredentialAmbiguous = "ambiguous";       // more than one entry matches

// The secret for a read (nothing for a write or a removal), or the failure: its code one of the
// above and its text the backend's, which never holds the secret.
using CredentialResult = Result<std::optional<std::string>>;

inline Error credential_failure(const char* code, std::string text) { return fail(std::move(text), code); }

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual CredentialResult read(const std::string& service, const std::string& user) = 0;
  virtual CredentialResult write(const std::string& service, const std::string& user, const std::string& secret) = 0;
  // kCredentialNoEntry when nothing matched.
  virtual CredentialResult remove(const std::string& service, const std::string& user) = 0;
};

}  // namespace qc::platform
