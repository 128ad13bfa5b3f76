#pragma once
// Sources: one row per linked manuscript of an account scope, found again by its canonical path.
#include <optional>
#include <string>
#include <vector>

#include "store/metadata_db.h"
#include "store/rows.h"
#include "store/source_settings.h"

namespace qc::store {

inline constexpr const char* kSourceStatusActive = "active";
inline constexpr const char* kSourceStatusNeedsRelink = "needs_relink";

struct SourceUpsert {
  std::string id;
  std::string platform;
  std::string canonical_path;
  std::string status = kSourceStatusActive;
  std::optional<std::string> display_name;
  std::optional<std::string> fingerprint;
  std::optional<std::string> quenbrix_project_id;
};

// Every source of the current scope, by creation time, then id.
StoreResult<std::vector<SourceRow>> list_sources(MetadataDb& db);

// True when a source with this id exists in the current scope.
StoreResult<bool> source_exists(MetadataDb& db, const std::string& source_id);

// Among the scope's sources with exactly this path, the most recently updated (then smallest id).
StoreResult<std::optional<std::string>> newest_source_id_for_path(MetadataDb& db,
                                                                  const std::string& path);

// Inserts under the current scope, or rewrites platform, path, display name and status of the
// stored row; a NULL fingerprint or project id keeps the stored one. Never changes the row's
// account, creation time, settings or last-seen time.
StoreStatus upsert_source(MetadataDb& db, const SourceUpsert& source);

// Marks the source 'needs_relink' (by id alone, no scope condition) and refreshes updated_at;
// answers the rows changed.
StoreResult<std::int64_t> mark_source_needs_relink(MetadataDb& db, const std::string& source_id);

// What the watched-source list shows of a source: its project and its settings (the platform's
// defaults when the stored settings are missing, unreadable or over the limits).
struct SourceSettingsLookup {
  std::optional<std::string> quenbrix_project_id;
  SourceSettings settings;
  std::string platform;
  bool operator==(const SourceSettingsLookup&) const = default;
};

// "manual" for "final_draft", "on_save" for every other platform; flags false, no title, no
// excluded units.
SourceSettings default_source_settings(const std::string& platform);

StoreResult<std::optional<SourceSettingsLookup>> source_settings_for_path(MetadataDb& db,
                                                                          const std::string& path);

// Checks the limits, binds the source to a present project (rebind_source_project), then writes
// project id (NULL unlinks) and settings of the scope's source with this path. False when no
// such source exists. Opens no transaction (the rebind uses a savepoint).
StoreResult<bool> set_source_project_and_settings(MetadataDb& db, const std::string& path,
                                                  const std::optional<std::string>& project_id,
                                                  const SourceSettings& settings);

// The error text the `update_source_settings` command answers.
struct SettingsErrorText {
  std::string text;
  bool operator==(const SettingsErrorText&) const = default;
};
// The source id, or that error text.
using SourceSettingsAnswer = Expected<std::string, SettingsErrorText>;

// One transaction: the settings write, then the global pause key when `globally_paused` is
// given (true stores "1", false deletes it). Call with no transaction open.
SourceSettingsAnswer apply_source_settings(MetadataDb& db, const std::string& path,
                                           const std::optional<std::string>& project_id,
                                           const SourceSettings& settings,
                                           std::optional<bool> globally_paused);

}  // namespace qc::store
