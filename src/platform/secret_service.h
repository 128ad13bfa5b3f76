#pragma once
// The desktop's Secret Service (the freedesktop.org keyring interface, through libsecret) as the
// credential store of both backends. It needs no display, so companion-devtool keeps its entries
// where the program does.
//
// One entry is one item of the default collection with exactly the attributes `service` and
// `user`; it is found by those two alone, so an item that another tool wrote with them is the same
// entry. It never asks the keyring to unlock: without a prompter (or under a test display with
// nobody at it) an unlock prompt would wait for a user who is not there, so a locked keyring or
// item is NoStorageAccess instead. No file is ever a fallback.
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/credential_store.h"

namespace qc::platform {

// Secrets are held to 2560 bytes of UTF-16 on every desktop (the tightest store the program runs
// on), so a token that is durable on one desktop is durable on all of them.
inline constexpr std::size_t kMaxCredentialSecretUtf16Units = 1280;

// UTF-16 code units of UTF-8 text (a scalar value past U+FFFF counts two); none when not UTF-8.
std::optional<std::size_t> utf16_length(std::string_view text);

// Overwrites the text's bytes, then empties it, so the freed buffer keeps no secret.
void wipe_secret(std::string& secret);

// A keyring service that stops answering would hold a libsecret call for D-Bus's default 25 s,
// and an operation makes several: each operation is given this long in all, then answers a
// platform failure.
inline constexpr std::chrono::milliseconds kCredentialCallLimit{3000};

// Runs `op` on a thread of its own and answers its result, or a platform failure once `limit` has
// passed (the thread then ends on its own; its result is dropped).
CredentialResult within_limit(std::function<CredentialResult()> op, std::chrono::milliseconds limit);

class SecretServiceStore final : public CredentialStore {
 public:
  CredentialResult read(const std::string& service, const std::string& user) override;
  CredentialResult write(const std::string& service, const std::string& user, const std::string& secret) override;
  // Every matching item goes (another tool may have written a second one): a sign-out must not
  // leave a copy behind.
  CredentialResult remove(const std::string& service, const std::string& user) override;
};

}  // namespace qc::platform
