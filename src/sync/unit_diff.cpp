#include "sync/unit_diff.h"

#include <unordered_map>

#include "common/log.h"
#include "common/log_safe.h"
#include "readers/ids.h"
#include "readers/unreadable_unit.h"
#include "store/bindings.h"
#include "store/metadata_db.h"
#include "store/rekey.h"
#include "store/settings.h"
#include "store/source_scope.h"
#include "store/sync_operations.h"
#include "store/units.h"
#include "sync/source_units.h"

namespace qc::sync {

namespace {

Error store_failure(const store::StoreError& error) { return fail(error.text()); }

void warn(const std::string& message) {
  if (log_enabled()) log_record(LogLevel::Warn, kSyncLogTarget, message);
}

// The accepted scope differs from this sync's in any byte; a source that never had one accepted
// counts the default scope (no research, no non-compile items, nothing excluded) as unchanged.
Result<bool> scope_changed(store::MetadataDb& db, const UnitDiffInput& in) {
  auto accepted = store::get_accepted_scope(db, in.source_id);
  if (!accepted) return store_failure(accepted.error());
  if (*accepted) return **accepted != in.scope_text;
  return in.scope.include_research || in.scope.include_non_compile || !in.scope.excluded_unit_ids.empty();
}

// What the store holds for the source, read once so that each unit costs one row write and at
// most one operation write.
struct StoredState {
  std::map<std::string, std::string> hashes;
  std::vector<store::SourceUnitRow> live_rows;
  std::unordered_map<std::string, const store::SourceUnitRow*> rows_by_external_id;
  std::map<std::string, std::int64_t> title_generations;
  std::map<std::string, std::int64_t> backoff_units;  // unit id -> retry time
};

Result<StoredState> read_stored_state(store::MetadataDb& db, const std::string& source_id) {
  StoredState state;
  auto hashes = store::list_unit_hashes(db, source_id);
  if (!hashes) return store_failure(hashes.error());
  auto rows = store::list_live_units(db, source_id);
  if (!rows) return store_failure(rows.error());
  auto generations = store::list_title_generations(db, source_id);
  if (!generations) return store_failure(generations.error());
  auto backoff = store::list_backoff_units(db, source_id);
  if (!backoff) return store_failure(backoff.error());
  state.hashes = std::move(*hashes);
  state.live_rows = std::move(*rows);
  state.title_generations = std::move(*generations);
  state.backoff_units = std::move(*backoff);
  state.rows_by_external_id.reserve(state.live_rows.size());
  for (const auto& row : state.live_rows) state.rows_by_external_id.emplace(row.external_id, &row);
  return state;
}

// The same rule as the store's mapping lookup: both parts set and neither empty, or nothing.
std::optional<store::UnitRemoteMapping> mapping_of(const store::SourceUnitRow* row) {
  if (row == nullptr || !row->quenbrix_document_id || !row->quenbrix_version || row->quenbrix_document_id->empty() ||
      row->quenbrix_version->empty()) {
    return std::nullopt;
  }
  return store::UnitRemoteMapping{*row->quenbrix_document_id, *row->quenbrix_version};
}

// A unit whose Final Draft scene id changed keeps its history under the new id, when the store
// still holds it under the old one with the same title and text. A failure costs only that: the
// scene is then a new unit and its old id goes to the delete pass.
void rekey_scenes(store::MetadataDb& db, const UnitDiffInput& in) {
  for (const auto& unit : in.units) {
    if (!unit.previous_external_id) continue;
    auto renamed = store::rename_unit_external_id(db, in.source_id, *unit.previous_external_id, unit.external_id,
                                                  unit.title, unit.content_hash);
    if (!renamed) {
      warn("event=sync.fdx_scene_rekey_skipped kind=" + error_kind_or_unknown(renamed.error().debug_description()));
    }
  }
}

// A read that would empty every unit that has text, two or more of them, is far likelier a
// damaged project (or a tool that rewrote it) than a writer's edit: like the mass-delete guard,
// it changes nothing on the service. Answers the ids to hold; empty when the read may go on.
std::unordered_set<std::string> mass_blanked_ids(const UnitDiffInput& in, const StoredState& stored) {
  std::size_t with_text = 0;
  for (const auto& [external_id, hash] : stored.hashes) with_text += hash != kEmptyTextHash ? 1 : 0;
  std::unordered_set<std::string> emptied;
  for (const auto& unit : in.units) {
    const auto it = stored.hashes.find(unit.external_id);
    if (it != stored.hashes.end() && it->second != kEmptyTextHash && unit.content_hash == kEmptyTextHash) {
      emptied.insert(unit.external_id);
    }
  }
  if (emptied.size() < 2 || emptied.size() < with_text) return {};
  warn("holding " + std::to_string(emptied.size()) + " units of source " + in.source_id +
       " as unreadable: current parse would empty every unit with text (suspected damaged parse); refusing to "
       "mass-blank canon");
  return emptied;
}

Status queue_deletions(store::MetadataDb& db, const UnitDiffInput& in, const StoredState& stored,
                       std::vector<SyncUnit>& changed, std::vector<WaitingUnit>& waiting) {
  for (const auto& row : stored.live_rows) {
    if (in.retained_ids.contains(row.external_id)) continue;
    const std::string unit_id = join_id_parts(in.source_id, row.external_id);
    if (auto wait = stored.backoff_units.find(unit_id); wait != stored.backoff_units.end()) {
      waiting.push_back({row.external_id, wait->second});
      continue;
    }
    const std::string accepted = row.content_hash.value_or("");
    std::string key = delete_idempotency_key(unit_id, accepted);
    if (auto queued = store::enqueue_sync_operation(db, in.source_id, unit_id, "delete", key, accepted, std::nullopt);
        !queued) {
      return store_failure(queued.error());
    }
    SyncUnit unit;
    unit.external_id = row.external_id;
    unit.title = row.title.value_or("");
    unit.order_index = row.order_index;
    unit.content_hash = accepted;
    unit.quenbrix_document_id = row.quenbrix_document_id;
    unit.quenbrix_version = row.quenbrix_version;
    unit.operation = "delete";
    unit.idempotency_key = std::move(key);
    changed.push_back(std::move(unit));
  }
  return {};
}

}  // namespace

std::string unit_idempotency_key(std::string_view unit_id, const std::optional<std::string>& accepted_hash,
                                 std::string_view new_hash) {
  std::string key(unit_id);
  key += ':';
  if (accepted_hash) {
    key += *accepted_hash;
    key += ':';
    key += new_hash;
  } else {
    key += new_hash;
    key += ':';
    key += kParserVersion;
  }
  return key;
}

std::string title_idempotency_key(std::string_view unit_id, std::string_view content_hash,
                                  std::int64_t title_generation, std::string_view title) {
  std::string key(unit_id);
  key += ':';
  key += content_hash;
  key += ":title:";
  key += std::to_string(title_generation);
  key += ':';
  key += title;
  return key;
}

std::string delete_idempotency_key(std::string_view unit_id, std::string_view accepted_hash) {
  std::string key(unit_id);
  key += ":delete:";
  key += accepted_hash;
  return key;
}

Result<UnitDiff> queue_unit_changes(store::MetadataDb& db, const UnitDiffInput& in) {
  if (in.destination_project_id) {
    if (auto rebound = store::rebind_source_project(db, in.source_id, *in.destination_project_id); !rebound) {
      return store_failure(rebound.error());
    }
  }
  rekey_scenes(db, in);

  auto changed_scope = scope_changed(db, in);
  if (!changed_scope) return std::move(changed_scope).take_error();
  auto stored_state = read_stored_state(db, in.source_id);
  if (!stored_state) return std::move(stored_state).take_error();
  // A retry the writer asks for goes now: the back-off spares the service automatic retries only.
  if (in.retry_now) stored_state->backoff_units.clear();
  const StoredState& stored = *stored_state;

  // Only this sync's operations are to be completed by the report that answers it.
  if (auto superseded = store::supersede_pending_ops(db, in.source_id); !superseded) {
    return store_failure(superseded.error());
  }

  // Every sync rewrites the pending scope, changed or not; it becomes the accepted one when the
  // web interface reports the upload accepted, or at once when there is nothing to upload.
  if (auto put = store::put_pending_scope(db, in.source_id, in.scope_text); !put) return store_failure(put.error());

  UnitDiff diff;
  diff.accepted_unit_hashes = stored.hashes;
  diff.changed_units.reserve(in.units.size());
  const auto blanked = mass_blanked_ids(in, stored);
  for (const auto& unit : in.units) {
    const std::string unit_id = join_id_parts(in.source_id, unit.external_id);
    const auto hash_it = stored.hashes.find(unit.external_id);
    const std::optional<std::string> accepted =
        hash_it == stored.hashes.end() ? std::nullopt : std::optional<std::string>(hash_it->second);
    const bool lost = lost_its_text(unit, accepted);
    if (lost || blanked.contains(unit.external_id)) {
      // Its row keeps the accepted text and its place; nothing is queued for it.
      diff.held_units.push_back(
          {unit.external_id, lost ? kMissingContentMessage : kMassBlankingMessage, readers::kSourceUnreadable});
    }
    const bool held = lost || blanked.contains(unit.external_id);
    const bool hash_changed = !held && (!accepted || *accepted != unit.content_hash);

    const auto row_it = stored.rows_by_external_id.find(unit.external_id);
    const store::SourceUnitRow* row = row_it == stored.rows_by_external_id.end() ? nullptr : row_it->second;
    // A NULL stored title reads as the empty one.
    const bool title_changed = row != nullptr && row->title.value_or("") != unit.title;
    const auto mapping = mapping_of(row);

    store::SourceUnitRow written;
    written.id = unit_id;
    written.source_id = in.source_id;
    written.external_id = unit.external_id;
    written.title = title_changed ? row->title : std::optional<std::string>(unit.title);
    written.unit_type = in.platform;
    written.order_index = unit.order_index;
    written.content_hash = accepted;
    if (auto upserted = store::upsert_source_unit(db, written); !upserted) return store_failure(upserted.error());

    if (held || !(hash_changed || title_changed || *changed_scope)) continue;
    if (auto wait = stored.backoff_units.find(unit_id); wait != stored.backoff_units.end()) {
      diff.waiting_units.push_back({unit.external_id, wait->second});
      continue;
    }

    SyncUnit out;
    if (!accepted) {
      out.operation = "create";
      out.idempotency_key = unit_idempotency_key(unit_id, std::nullopt, unit.content_hash);
    } else if (title_changed && !hash_changed) {
      const auto generation = stored.title_generations.find(unit.external_id);
      out.operation = "update";
      out.idempotency_key =
          title_idempotency_key(unit_id, unit.content_hash,
                                generation == stored.title_generations.end() ? 0 : generation->second, unit.title);
    } else {
      out.operation = "update";
      out.idempotency_key = unit_idempotency_key(unit_id, accepted, unit.content_hash);
    }
    const auto document_title = title_changed ? std::optional<std::string>(unit.title) : std::nullopt;
    if (auto queued = store::enqueue_sync_operation(db, in.source_id, unit_id, out.operation, out.idempotency_key,
                                                    unit.content_hash, document_title);
        !queued) {
      return store_failure(queued.error());
    }
    out.external_id = unit.external_id;
    out.title = unit.title;
    out.order_index = unit.order_index;
    out.content_hash = unit.content_hash;
    if (mapping) {
      out.quenbrix_document_id = mapping->quenbrix_document_id;
      out.quenbrix_version = mapping->quenbrix_version;
    }
    out.paragraph_map = unit.paragraph_map;
    out.code_page_warning = unit.code_page_warning;
    diff.changed_units.push_back(std::move(out));
  }

  // An empty or damaged read must never look like a manuscript whose chapters were all deleted:
  // the web service would drop the writer's canon.
  if (in.units.empty() && in.unreadable_count == 0 && !stored.live_rows.empty()) {
    warn("skipping delete pass for source " + in.source_id + ": current parse yielded zero units while " +
         std::to_string(stored.live_rows.size()) +
         " are stored (suspected empty/partial parse); refusing to mass-delete canon");
    return diff;
  }
  if (in.partial) {
    warn("skipping delete pass for source " + in.source_id + ": current parse was partial with " +
         std::to_string(in.units.size()) + " units while " + std::to_string(stored.live_rows.size()) +
         " are stored (suspected empty/partial parse); refusing to mass-delete canon");
    return diff;
  }
  if (auto deleted = queue_deletions(db, in, stored, diff.changed_units, diff.waiting_units); !deleted) {
    return std::move(deleted).take_error();
  }
  return diff;
}

}  // namespace qc::sync
