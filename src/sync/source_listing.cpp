/*
 * Builds the list of linked sources from store rows and turns it into JSON. Control runs from
 * list_watched_sources, which holds the store lock, through collect_listed_sources to
 * map_listed_source_row, where each row gets two further lookups: its settings by path and its
 * pause entry by id. Below the top call errors stay store errors; there they become plain text.
 * The JSON functions work on the finished structs and need no store.
 */
#include "sync/source_listing.h"

#include "core/json_forms.h"
#include "core/json_write.h"
#include "readers/ids.h"
#include "store/settings.h"
#include "store/sources.h"

namespace qc::sync {

SourceSettings default_source_settings(std::string_view platform) {
  SourceSettings settings;
  // Only Final Draft starts as Manual; every other platform string, even an unknown one, gets
  // OnSave.
  settings.frequency =
      platform == readers::kPlatformFinalDraft ? ValidationFrequency::Manual : ValidationFrequency::OnSave;
  return settings;
}

store::StoreResult<SourceSettings> stored_source_settings(store::MetadataDb& db, const std::string& path,
                                                          std::string_view platform) {
  // Text that does not parse becomes nullopt instead of an error, so one damaged settings value
  // leaves the defaults to apply.
  auto read = [](const std::string& text) -> std::optional<SourceSettings> {
    auto parsed = deserialize_source_settings_text(text);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
  };
  // Two layers come back: a failed result is a store error and is passed on, while a successful
  // but empty one means no row matched the path.
  auto lookup = store::source_settings_for_path<SourceSettings>(db, path, read, default_source_settings);
  if (!lookup) return std::move(lookup).error();
  // The listed row matches the path itself; only a row gone under the caller's feet finds none.
  if (!*lookup) return default_source_settings(platform);
  return std::move((*lookup)->settings);
}

store::StoreResult<WatchedSource> map_listed_source_row(store::MetadataDb& db, const store::SourceRow& row) {
  auto settings = stored_source_settings(db, row.canonical_path, row.platform);
  if (!settings) return std::move(settings).error();
  auto pause = store::settings_get(db, store::global_pause_key(db, row.id));
  if (!pause) return std::move(pause).error();
  WatchedSource source;
  source.id = row.id;
  source.platform = row.platform;
  source.path = row.canonical_path;
  source.project_id = row.quenbrix_project_id;
  source.status = row.status;
  source.settings = std::move(*settings);
  source.globally_paused = pause->has_value();  // a row of any value pauses
  return source;
}

store::StoreResult<std::vector<WatchedSource>> collect_listed_sources(store::MetadataDb& db,
                                                                      const std::vector<store::SourceRow>& rows) {
  std::vector<WatchedSource> sources;
  sources.reserve(rows.size());
  for (const auto& row : rows) {
    auto source = map_listed_source_row(db, row);
    if (!source) return std::move(source).error();
    sources.push_back(std::move(*source));
  }
  return sources;
}

Result<std::vector<WatchedSource>> list_watched_sources(AppState& state) {
  // The lock lasts until the function returns, so the rows and the lookups made for them happen
  // under one hold.
  auto store = lock_store(state);
  if (!store) return std::move(store).take_error();
  auto rows = store::list_sources(store->db());
  if (!rows) return fail(rows.error().text());
  auto sources = collect_listed_sources(store->db(), *rows);
  if (!sources) return fail(sources.error().text());
  return std::move(*sources);
}

Json watched_source_json(const WatchedSource& s) {
  Json out = Json::object();
  out["id"] = s.id;
  out["platform"] = s.platform;
  out["path"] = s.path;
  // The keys are camelCase here, unlike the snake_case of the sync records, and an absent project
  // id still gets its key.
  out["projectId"] = optional_text(s.project_id);
  out["status"] = s.status;
  out["settings"] = source_settings_json(s.settings);
  out["globallyPaused"] = s.globally_paused;
  return out;
}

Json watched_sources_json(const std::vector<WatchedSource>& sources) { return array_of(sources, watched_source_json); }

}  // namespace qc::sync
