#pragma once
// Sources: one row per linked manuscript of an account scope, found again by its canonical path.
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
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

struct StoredSourceIdentity {
  std::string canonical_path;
  std::optional<std::string> fingerprint;
};

// The path and fingerprint of the scope's source with this id; none when there is no such row.
StoreResult<std::optional<StoredSourceIdentity>> stored_source_identity(MetadataDb& db, const std::string& source_id);

// Among the scope's sources with exactly this path, the most recently updated (then smallest id).
StoreResult<std::optional<std::string>> newest_source_id_for_path(MetadataDb& db, const std::string& path);

// Inserts under the current scope, or rewrites platform, path, display name and status of the
// stored row; a NULL fingerprint or project id keeps the stored one. Never changes the row's
// account, creation time, settings or last-seen time.
StoreStatus upsert_source(MetadataDb& db, const SourceUpsert& source);

// Marks the source 'needs_relink' (by id alone, no scope condition) and refreshes updated_at;
// answers the rows changed.
StoreResult<std::int64_t> mark_source_needs_relink(MetadataDb& db, const std::string& source_id);

// The settings record and its JSON text belong to the command layer above the store, so the
// store works on the text and the caller hands in its reader and writer (see the templates).

// What the settings lookup reads of the first source of the scope with a path.
struct SourceSettingsRow {
  std::optional<std::string> quenbrix_project_id;
  std::optional<std::string> settings_json;
  std::string platform;
  bool operator==(const SourceSettingsRow&) const = default;
};

StoreResult<std::optional<SourceSettingsRow>> source_settings_row_for_path(MetadataDb& db, const std::string& path);

// The project id and the settings the watched-source list shows. Stored settings that are NULL,
// unreadable (`read` gives none) or over the limits give `defaults(platform)` ("manual" for
// "final_draft", "on_save" otherwise): a broken stored value is never an error.
template <class Settings>
struct SourceSettingsLookup {
  std::optional<std::string> quenbrix_project_id;
  Settings settings;
  std::string platform;
};

template <class Settings, class Read, class Defaults>
StoreResult<std::optional<SourceSettingsLookup<Settings>>> source_settings_for_path(MetadataDb& db,
                                                                                    const std::string& path,
                                                                                    Read&& read, Defaults&& defaults) {
  using Lookup = SourceSettingsLookup<Settings>;
  auto row = source_settings_row_for_path(db, path);
  if (!row) return std::move(row).error();
  if (!*row) return std::optional<Lookup>();
  Lookup lookup{(*row)->quenbrix_project_id, defaults((*row)->platform), (*row)->platform};
  if ((*row)->settings_json) {
    std::optional<Settings> parsed = read(*(*row)->settings_json);
    if (parsed && validate_source_settings(*parsed)) lookup.settings = std::move(*parsed);
  }
  return std::optional<Lookup>(std::move(lookup));
}

// A settings record ready for the store: its limits check and its JSON text (none when the
// record could not be written).
struct SourceSettingsWrite {
  StoreStatus limits;
  std::optional<std::string> json_text;
};

template <class Settings, class Write>
SourceSettingsWrite source_settings_write(const Settings& settings, Write&& write) {
  return SourceSettingsWrite{validate_source_settings(settings), write(settings)};
}

// In this order: the limits error, "project id exceeds limits", false when no source of the
// scope has the path, the rebind to a present project (rebind_source_project), "invalid source
// settings" when there is no text, then project id (NULL unlinks), settings and updated_at are
// written. Opens no transaction (the rebind uses a savepoint).
StoreResult<bool> set_source_project_and_settings(MetadataDb& db, const std::string& path,
                                                  const std::optional<std::string>& project_id,
                                                  const SourceSettingsWrite& settings);

// The source id, or the error text the `update_source_settings` command answers.
using SourceSettingsAnswer = Result<std::string>;

// One transaction: the settings write, then the global pause key when `globally_paused` is
// given (true stores "1", false deletes it). "source is no longer linked" when the scope has no
// source with the path. Call with no transaction open.
SourceSettingsAnswer apply_source_settings(MetadataDb& db, const std::string& path,
                                           const std::optional<std::string>& project_id,
                                           const SourceSettingsWrite& settings, std::optional<bool> globally_paused);

}  // namespace qc::store
