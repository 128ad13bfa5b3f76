#include "core/result_forms.h"

#include <array>

#include "core/json_forms.h"
#include "core/json_write.h"

namespace qc {

Json account_transition_json(const AccountTransition& t) {
  Json out = Json::object();
  out["previousEpoch"] = t.previous_epoch;
  out["currentEpoch"] = t.current_epoch;
  return out;
}

std::string_view name_of(NotificationStatus s) {
  static constexpr std::array<std::string_view, 4> names{"on", "off", "denied", "unavailable"};
  return names[static_cast<std::size_t>(s)];
}

std::string_view name_of(FindingsNoticeResult r) {
  static constexpr std::array<std::string_view, 5> names{"sent", "seen", "held", "dropped", "unavailable"};
  return names[static_cast<std::size_t>(r)];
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

Json previous_run_outcome_json(const std::optional<PreviousRunOutcome>& o, std::string_view store_damage) {
  if (store_damage.empty()) return previous_run_outcome_json(o);
  Json out = Json::object();
  out["kind"] = o ? Json(o->kind) : Json(nullptr);
  out["location"] = o ? Json(o->location) : Json(nullptr);
  out["app_version"] = o ? Json(o->app_version) : Json(nullptr);
  out["store_damage"] = std::string(store_damage);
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
