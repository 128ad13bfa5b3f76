#include "core/result_forms.h"

#include <array>

#include "core/json_forms.h"
#include "core/json_write.h"

namespace qc {

namespace {

Json optional_text(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

// An object built from members whose names are known to be distinct (they come from a map): the
// members are appended without the ordered map's linear search for an existing key.
Json object_of_distinct(const std::map<std::string, std::string>& members) {
  Json out = Json::object();
  auto& object = out.get_ref<Json::object_t&>();
  using Container = Json::object_t::Container;
  auto& container = static_cast<Container&>(object);
  container.reserve(members.size());
  for (const auto& [name, value] : members) container.emplace_back(name, value);
  return out;
}

template <class T, class F>
Json array_of(const std::vector<T>& items, F&& write) {
  Json out = Json::array();
  auto& array = out.get_ref<Json::array_t&>();
  array.reserve(items.size());
  for (const auto& item : items) array.push_back(write(item));
  return out;
}

}  // namespace

Json account_transition_json(const AccountTransition& t) {
  Json out = Json::object();
  out["previousEpoch"] = t.previous_epoch;
  out["currentEpoch"] = t.current_epoch;
  return out;
}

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

Json sync_result_json(const SyncResult& r) {
  return ObjectWriter(6)
      .add("source_id", r.source_id)
      .add("accepted_unit_hashes", object_of_distinct(r.accepted_unit_hashes))
      .add("status", sync_status_json(r.status))
      .add("changed_units", array_of(r.changed_units, sync_unit_json))
      .add("unreadable_units", array_of(r.unreadable_units, unreadable_unit_json))
      .add("set_aside_units", array_of(r.set_aside_units, set_aside_unit_json))
      .done();
}

std::string serialize_sync_result(const SyncResult& r) { return write_json_lossy(sync_result_json(r)); }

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
  static constexpr std::array<std::string_view, 4> names{"changed", "unchanged", "unknown", "unreadable"};
  return names[static_cast<std::size_t>(s)];
}

std::string_view name_of(NotificationStatus s) {
  static constexpr std::array<std::string_view, 4> names{"on", "off", "denied", "unavailable"};
  return names[static_cast<std::size_t>(s)];
}

std::string_view name_of(FindingsNoticeResult r) {
  static constexpr std::array<std::string_view, 5> names{"sent", "seen", "held", "dropped", "unavailable"};
  return names[static_cast<std::size_t>(r)];
}

Json start_watching_result_json(const StartWatchingResult& r) {
  Json out = Json::object();
  out["success"] = r.success;
  out["cloud_sync_warning"] = optional_text(r.cloud_sync_warning);
  return out;
}

Json diagnostic_bundle_export_json(const DiagnosticBundleExport& e) {
  Json out = Json::object();
  out["bundle"] = e.bundle;
  out["exportId"] = optional_text(e.export_id);
  return out;
}

Json updater_identity_json(const UpdaterIdentity& i) {
  Json out = Json::object();
  out["install_id"] = i.install_id;
  out["target"] = i.target;
  return out;
}

Json previous_run_outcome_json(const std::optional<PreviousRunOutcome>& o) {
  if (!o) return nullptr;
  Json out = Json::object();
  out["kind"] = o->kind;
  out["location"] = o->location;
  out["app_version"] = o->app_version;
  return out;
}

Json credential_storage_json(const CredentialStorage& s) {
  Json out = Json::object();
  out["durable"] = s.durable;
  out["backend"] = s.backend;
  return out;
}

Json watched_source_json(const WatchedSource& s) {
  Json out = Json::object();
  out["id"] = s.id;
  out["platform"] = s.platform;
  out["path"] = s.path;
  out["projectId"] = optional_text(s.project_id);
  out["status"] = s.status;
  out["settings"] = source_settings_json(s.settings);
  out["globallyPaused"] = s.globally_paused;
  return out;
}

Json watched_sources_json(const std::vector<WatchedSource>& sources) { return array_of(sources, watched_source_json); }

Json optional_mini_status_json(const std::optional<MiniStatus>& status) {
  return status ? mini_status_json(*status) : Json(nullptr);
}

Json text_list_json(const std::vector<std::string>& texts) {
  Json out = Json::array();
  auto& array = out.get_ref<Json::array_t&>();
  array.reserve(texts.size());
  for (const auto& t : texts) array.emplace_back(t);
  return out;
}

}  // namespace qc
