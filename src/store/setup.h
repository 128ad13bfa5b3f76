#pragma once
// What the start-up hook needs of the store: open and upgrade "companion.sqlite3" in the app
// data folder, and on failure the one log record it writes before going on without a store.
//
// A store that cannot be read is never opened over or deleted: it is moved aside under a name
// beginning "companion.sqlite3.damaged-" (where a diagnostics bundle looks for it) and a new one
// is made, so the writer can sign in and link the manuscripts again. An empty store in a folder
// that shows earlier use is damage too: the links were lost, and the writer must be told.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "store/metadata_db.h"

namespace qc::store {

inline constexpr const char* kStartupLogTarget = "quenbrix_companion";
inline constexpr const char* kDamagedStorePrefix = "companion.sqlite3.damaged-";

// "failed to open companion metadata db: file=<path tag> kind=<kind word>".
std::string store_open_failure_message(std::string_view db_path, const StoreError& error);

// What start-up found wrong with the store, as the page is told it.
enum class StoreDamage {
  None,
  Emptied,     // empty or without a schema although the folder was used before: the links are gone
  MovedAside,  // could not be read: kept beside the new store under the damaged name
};
std::string_view name_of(StoreDamage damage);  // "none", "emptied", "moved_aside"

struct StoreSetupOptions {
  // The folder shows earlier use (an install id, a session marker): an empty store there is not a
  // fresh install.
  bool earlier_use = false;
  // Run on the store's path just before it is opened (the program makes the file the user's alone).
  std::function<void(const std::filesystem::path&)> prepare_file;
};

struct StoreSetup {
  std::optional<MetadataDb> db;
  StoreDamage damage = StoreDamage::None;
};

// migrate_schema on `folder`/companion.sqlite3, after setting a damaged file aside. Writes one
// debug-log record saying what was found; when no store can be had the ERROR record above (only
// while the debug log is on), and answers no store.
StoreSetup set_up_store(const std::filesystem::path& folder, const StoreSetupOptions& options = {});
// The store alone, for callers that need no word of damage.
inline std::optional<MetadataDb> open_store_for_setup(const std::filesystem::path& folder) {
  return set_up_store(folder).db;
}

}  // namespace qc::store
