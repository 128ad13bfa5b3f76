#pragma once
// Release channels, their manifest addresses, and the order of versions that decides whether a
// manifest offers an update.
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace qc::diagnostics {

// "<endpoint>/companion/<channel>/latest.json" for exactly "stable" or "beta" (no case folding, no
// trimming); any other word answers "unsupported release channel".
Result<std::string> release_channel_endpoint(std::string_view channel, std::string_view release_endpoint);

// Semantic-version precedence of two versions ("1.2.3", an optional leading "v", a pre-release
// after "-", build data after "+", which never counts). Negative, zero or positive like strcmp;
// nullopt when either is not a version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

}  // namespace qc::diagnostics
