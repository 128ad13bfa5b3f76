#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace qc::platform {

inline constexpr const char* kAppIdentifier = "com.quenbrix.companion";

// $XDG_DATA_HOME/<identifier>, else $HOME/.local/share/<identifier>; nullopt when neither
// variable gives an absolute folder. Both backends resolve the folder this way.
std::optional<std::filesystem::path> resolve_app_data_dir();

}  // namespace qc::platform
