#pragma once
// The credential store: one generic entry per service and user. The program keeps it in the
// desktop's Secret Service (platform/secret_service.h) whichever desktop backend runs; it is handed
// to the credential commands at the composition root, and tests hand in a fake.
#include <optional>
#include <string>
#include <string_view>

namespace qc::platform {

enum class CredentialError {
  None,
  PlatformFailure,  // no session bus, no Secret Service, or it failed
  NoStorageAccess,  // the keyring or the entry is locked, or access was refused
  NoEntry,
  BadEncoding,  // the stored secret is not UTF-8 text
  TooLong,      // more than the secret limit of the store (2560 bytes as UTF-16)
  Invalid,      // an empty service or user
  Ambiguous,    // more than one entry matches
};
// "platform_failure", "no_storage_access", "no_entry", "bad_encoding", "too_long", "invalid",
// "ambiguous"; "none" for None.
std::string_view credential_error_word(CredentialError error);

struct CredentialResult {
  CredentialError error = CredentialError::None;
  std::string message;               // the backend's text for a failure; never holds the secret
  std::optional<std::string> value;  // for reads
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual CredentialResult read(const std::string& service, const std::string& user) = 0;
  virtual CredentialResult write(const std::string& service, const std::string& user, const std::string& secret) = 0;
  // NoEntry when nothing matched.
  virtual CredentialResult remove(const std::string& service, const std::string& user) = 0;
};

}  // namespace qc::platform
