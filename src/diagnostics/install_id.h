#pragma once
// The installation's stable random identity ("install_id" in the app data folder) and the build's
// target word, for the update policy and product analytics. The id is drawn from random bytes
// only: it says nothing about the user or the machine.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace qc::diagnostics {

struct UpdaterIdentity {
  std::string install_id;
  std::string target;
};

Json updater_identity_json(const UpdaterIdentity& identity);

inline constexpr const char* kInstallIdName = "install_id";

// Trimmed, exactly 32 hex digits of either case; answered lower-cased.
std::optional<std::string> parse_install_id(std::string_view text);
// The first 16 bytes of the SHA-256 of `bytes` as 32 lower-case hex digits.
std::string sha256_text_digest(std::string_view bytes);

// `folder` is the app data folder, or none when it cannot be resolved.
Result<UpdaterIdentity> updater_identity(const std::optional<std::filesystem::path>& folder);

}  // namespace qc::diagnostics
