/*
 * JSON entries become records, their paths are put in the argument's form, and the import then
 * checks and writes them under one store lock. The sources are listed once inside the transaction,
 * and each entry is compared with that list: an unknown path creates a source, a listed source
 * without a project may be bound, and settings are written in either case. The limits are tested
 * only in check_legacy_entries, so it has to run before write_legacy_sources.
 */
#include "sync/legacy_import.h"

#include <array>
#include <string>
#include <string_view>

#include "common/log.h"
#include "common/unicode_text.h"
#include "core/args.h"
#include "core/json_forms.h"
#include "core/json_read.h"
#include "core/record_read.h"
#include "readers/ids.h"
#include "store/bindings.h"
#include "store/sources.h"
#include "store/store_try.h"
#include "sync/display_name.h"
#include "sync/source_identity.h"

namespace qc::sync {

Result<LegacySourceEntry> deserialize_legacy_source_entry(const Json& v) {
  namespace jr = json_read;
  using record_read::into;
  using record_read::into_optional;
  // The order here, in `required` and in the case numbers of `member` must agree: index 1 is
  // "projectId" in all three, and index 2 falls to the default case.
  static constexpr std::array<std::string_view, 3> keys{"path", "projectId", "settings"};
  static constexpr std::array<bool, 3> required{true, false, false};
  LegacySourceEntry out;
  const auto member = [&](int i, const Json& m) -> Status {
    switch (i) {
      case 0:
        return into(out.path, jr::text(m));
      case 1:
        return into_optional(out.project_id, m, &jr::text);
      default:
        return into_optional(out.settings, m, &deserialize_source_settings);
    }
  };
  // An array is read by position and everything else by key.
  auto status = v.is_array() ? record_read::read_member_array(v, "LegacySourceEntry", required, member)
                             : record_read::read_members(v, "LegacySourceEntry", keys, required, false, member);
  if (!status) return std::move(status).take_error();
  return out;
}

Result<std::vector<LegacySourceEntry>> deserialize_legacy_source_entries(const Json& v) {
  if (!v.is_array()) return fail(json_read::invalid_type(v, "a sequence"));
  std::vector<LegacySourceEntry> out;
  out.reserve(v.size());
  for (const auto& element : v) {
    auto entry = deserialize_legacy_source_entry(element);
    if (!entry) return std::move(entry).take_error();
    out.push_back(std::move(*entry));
  }
  return out;
}

Result<std::vector<LegacySourceEntry>> read_record_argument(std::type_identity<std::vector<LegacySourceEntry>>,
                                                            const Json& value, PathForm form,
                                                            const std::shared_ptr<const FileSystem>& fs) {
  auto entries = deserialize_legacy_source_entries(value);
  if (!entries) return entries;
  // Done before any lookup, because find_listed compares paths as exact strings.
  for (auto& e : *entries) e.path = path_in_form(form, std::move(e.path), fs);
  return entries;
}

namespace {

// Absent, empty and all-white-space text count alike, so a project id of spaces does not bind a
// listed source.
bool is_blank(const std::optional<std::string>& text) { return !text || trim_unicode_white_space(*text).empty(); }

// The result points into `rows`, which must outlive it unchanged; null means the path is not
// listed.
const store::SourceRow* find_listed(const std::vector<store::SourceRow>& rows, const std::string& path) {
  for (const auto& row : rows) {
    if (row.canonical_path == path) return &row;
  }
  return nullptr;
}

store::SourceUpsert new_source(const store::MetadataDb& db, const LegacySourceEntry& entry) {
  store::SourceUpsert source;
  source.platform = platform_of_path(entry.path);
  // The id is made from the platform, the path and the current scope, so the scope must be the
  // right one before the import starts.
  source.id = readers::make_source_id(source.platform, std::nullopt, entry.path, db.current_scope());
  source.canonical_path = entry.path;
  source.display_name = display_name_of_path(entry.path);
  source.quenbrix_project_id = entry.project_id;
  return source;
}

// Carries over the listed row's values so that the project is the only one replaced. A field left
// out here would reach the store at its default.
store::SourceUpsert bound_source(const store::SourceRow& row, const std::string& project_id) {
  store::SourceUpsert source;
  source.id = row.id;
  source.platform = row.platform;
  source.canonical_path = row.canonical_path;
  source.status = row.status;
  source.display_name = row.display_name;
  source.fingerprint = row.fingerprint;
  source.quenbrix_project_id = project_id;
  return source;
}

// The rows listed at the start; the import's own writes are not looked up again.
store::StoreResult<std::uint64_t> write_entries(store::MetadataDb& db, const std::vector<LegacySourceEntry>& entries,
                                                const std::vector<store::SourceRow>& listed) {
  // Settings alone do not count: one new path, one listed source that gets bound and one already
  // bound source with settings give 2.
  std::uint64_t written = 0;
  for (const auto& entry : entries) {
    if (entry.path.empty()) continue;
    const store::SourceRow* row = find_listed(listed, entry.path);
    if (!row) {
      STORE_TRY(store::upsert_source(db, new_source(db, entry)));
      ++written;
    } else if (!row->quenbrix_project_id && !is_blank(entry.project_id)) {
      STORE_TRY(store::upsert_source(db, bound_source(*row, *entry.project_id)));
      ++written;
    }
    // This follows the upsert because settings are written by path, and a new path has its row
    // only from then on.
    if (entry.settings) {
      // A project already stored wins: a row bound to A stays with A when the entry says B. A row
      // bound just above still shows no project in `listed`, so the entry's id is used.
      const auto& project = row && row->quenbrix_project_id ? row->quenbrix_project_id : entry.project_id;
      STORE_TRY(store::set_source_project_and_settings(
          db, entry.path, project, store::source_settings_write(*entry.settings, serialize_source_settings)));
    }
  }
  return written;
}

}  // namespace

store::StoreStatus check_legacy_entries(const std::vector<LegacySourceEntry>& entries) {
  for (const auto& entry : entries) {
    // Skipped just as in write_entries, so an entry that will not be written cannot refuse the
    // import.
    if (entry.path.empty()) continue;
    if (entry.project_id && !store::project_id_within_limits(*entry.project_id)) {
      return store::StoreError::invalid_value(store::kProjectIdExceedsLimits);
    }
    if (entry.settings) STORE_TRY(store::validate_source_settings(*entry.settings));
  }
  return {};
}

store::StoreResult<std::uint64_t> write_legacy_sources(store::MetadataDb& db,
                                                       const std::vector<LegacySourceEntry>& entries) {
  STORE_ASSIGN(tx, store::Transaction::begin(db, store::TransactionKind::Plain));
  STORE_ASSIGN(listed, store::list_sources(db));  // a failure rolls back as `tx` goes
  STORE_ASSIGN(written, write_entries(db, entries, listed));
  if (log_enabled()) {
    log_record(LogLevel::Info, kSourcesLogTarget,
               "event=sources.legacy_import written_count=" + std::to_string(written) +
                   " entry_count=" + std::to_string(entries.size()));
  }
  // The entries last only from here; a failed commit answers its error instead of the count.
  STORE_TRY(tx.commit());
  return written;
}

Result<std::uint64_t> import_legacy_sources(AppState& state, const std::vector<LegacySourceEntry>& entries) {
  auto store = lock_store(state);
  if (!store) return std::move(store).take_error();
  if (auto checked = check_legacy_entries(entries); !checked) return fail(checked.error().text());
  auto written = write_legacy_sources(store->db(), entries);
  if (!written) return fail(written.error().text());
  return *written;
}

}  // namespace qc::sync
