#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace qc::platform {

inline constexpr const char* kAppIdentifier = "com.quenbrix.companion";

// $XDG_DATA_HOME/<identifier>, else $HOME/.local/share/<identifier>; nullopt when neither
// variable gives an absolute folder. Both backends resolve the folder this way.
std::optional<std::filesystem::path> resolve_app_data_dir();

// The data folder holds the store, the web view's storage, the sign-in state and the diagnostics
// files: nothing in it is for other users. Creates the folder and each missing parent 0700, and
// checks that the folder (a link to one followed) is this user's, taking the group and other bits
// off (env/guarded_write.h). The error is for callers that report it; opening the store in a
// folder that could not be made fails on its own and is logged.
std::error_code make_private_dir(const std::filesystem::path& folder);

// The same for a file: created empty with 0600 when missing (SQLite reads an empty file as a new
// database, and gives its journals the database's mode), tightened when open to others; never
// through a link (ELOOP).
std::error_code make_private_file(const std::filesystem::path& file);

}  // namespace qc::platform
