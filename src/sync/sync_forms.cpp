/*
 * Turns sync records into the JSON that commands answer with. sync_result_json is the widest form
 * and builds its nested status and unit lists from the smaller functions here. Optional values are
 * written as null when absent, so a reader can count on the key being there.
 */
#include "sync/sync_forms.h"

#include <array>

#include "core/json_write.h"

namespace qc {

Json paragraph_span_json(const ParagraphSpan& span) {
  return ObjectWriter(3).add("index", span.index).add("start", span.start).add("end", span.end).done();
}

Json sync_status_json(const SyncStatus& s) {
  Json out = Json::object();
  out["syncing"] = s.syncing;
  out["last_synced_at"] = optional_text(s.last_synced_at);
  out["error"] = optional_text(s.error);
  return out;
}

Json sync_unit_json(const SyncUnit& u) {
  // The number given to ObjectWriter matches the add calls that follow, 11 here, 3 for a span and
  // 7 for a result; change both together when adding a key.
  return ObjectWriter(11)
      .add("external_id", u.external_id)
      .add("title", u.title)
      .add("order_index", u.order_index)
      .add("content_hash", u.content_hash)
      .add("quenbrix_document_id", optional_text(u.quenbrix_document_id))
      .add("quenbrix_version", optional_text(u.quenbrix_version))
      .add("operation", u.operation)
      .add("idempotency_key", u.idempotency_key)
      .add("parser_version", u.parser_version)
      .add("paragraph_map", array_of(u.paragraph_map, paragraph_span_json))
      .add("code_page_warning", u.code_page_warning ? Json(*u.code_page_warning) : Json(nullptr))
      .done();
}

// The message is left out of this form; run_sync_job sends it separately in the watcher error.
Json unreadable_unit_json(const UnreadableUnit& u) {
  Json out = Json::object();
  out["external_id"] = u.external_id;
  out["code"] = u.code;
  return out;
}

Json set_aside_unit_json(const SetAsideUnit& u) {
  Json out = Json::object();
  out["external_id"] = u.external_id;
  out["title"] = u.title;
  out["reason"] = u.reason;
  return out;
}

Json waiting_unit_json(const WaitingUnit& u) {
  Json out = Json::object();
  out["external_id"] = u.external_id;
  out["retry_at"] = u.retry_at;
  return out;
}

Json sync_result_json(const SyncResult& r) {
  return ObjectWriter(7)
      .add("source_id", r.source_id)
      .add("accepted_unit_hashes", object_of_distinct(r.accepted_unit_hashes))
      .add("status", sync_status_json(r.status))
      .add("changed_units", array_of(r.changed_units, sync_unit_json))
      .add("unreadable_units", array_of(r.unreadable_units, unreadable_unit_json))
      .add("set_aside_units", array_of(r.set_aside_units, set_aside_unit_json))
      .add("waiting_units", array_of(r.waiting_units, waiting_unit_json))
      .done();
}

Json unit_mapping_json(const UnitMapping& m) {
  Json out = Json::object();
  out["quenbrix_document_id"] = m.quenbrix_document_id;
  out["quenbrix_version"] = m.quenbrix_version;
  return out;
}

Json identity_conflict_json(const IdentityConflict& c) {
  Json out = Json::object();
  out["stored_path"] = c.stored_path;
  out["new_path"] = c.new_path;
  return out;
}

std::string_view name_of(ScanStatus s) {
  // The enum value is the index, so the names must stand in the order of ScanStatus: value 2 gives
  // "unknown". A new status needs its name at the same position, since the lookup has no bounds
  // check.
  static constexpr std::array<std::string_view, 4> names{"changed", "unchanged", "unknown", "unreadable"};
  return names[static_cast<std::size_t>(s)];
}

}  // namespace qc
