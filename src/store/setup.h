#pragma once
// What the start-up hook needs of the store: open and upgrade "companion.sqlite3" in the app
// data folder, and on failure the one log record it writes before going on without a store.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "store/metadata_db.h"

namespace qc::store {

inline constexpr const char* kStartupLogTarget = "quenbrix_companion";

// "failed to open companion metadata db: file=<path tag> kind=<kind word>".
std::string store_open_failure_message(std::string_view db_path, const StoreError& error);

// migrate_schema on `folder`/companion.sqlite3. On failure writes the ERROR record above (only
// while the debug log is on), drops the error and answers no store.
std::optional<MetadataDb> open_store_for_setup(const std::filesystem::path& folder);

}  // namespace qc::store
