#include "sync/change_scan.h"

#include <map>
#include <unordered_set>
#include <variant>

#include "core/json_forms.h"
#include "store/settings.h"
#include "store/sources.h"
#include "store/units.h"
#include "sync/source_units.h"

namespace qc::sync {

namespace {

struct ScanBaseline {
  std::map<std::string, std::string> hashes;
  SourceScope scope;
};

// The stored side of the comparison, or the status that decides the scan without a read.
std::variant<ScanBaseline, ScanStatus> read_baseline(store::MetadataDb& db, const std::string& project_path) {
  auto source_id = store::newest_source_id_for_path(db, project_path);
  if (!source_id || !*source_id) return ScanStatus::Unknown;
  auto hashes = store::list_unit_hashes(db, **source_id);
  if (!hashes) return ScanStatus::Unreadable;
  if (hashes->empty()) return ScanStatus::Unknown;
  ScanBaseline baseline{std::move(*hashes), SourceScope{}};
  auto accepted = store::get_accepted_scope(db, **source_id);
  if (!accepted) return ScanStatus::Unreadable;
  if (*accepted) {
    auto scope = deserialize_source_scope_text(**accepted);
    if (!scope) return ScanStatus::Unreadable;
    baseline.scope = std::move(*scope);
  }
  return baseline;
}

ScanStatus compare(const ParsedSource& read, ScanBaseline& baseline) {
  auto& hashes = baseline.hashes;
  // A Final Draft scene that took a new id is the same scene when the store still holds it under
  // its old id with the same text.
  for (const auto& unit : read.units) {
    if (!unit.previous_external_id || hashes.contains(unit.external_id)) continue;
    const auto previous = hashes.find(*unit.previous_external_id);
    if (previous == hashes.end() || previous->second != unit.content_hash) continue;
    hashes.erase(previous);
    hashes.emplace(unit.external_id, unit.content_hash);
  }
  bool lost = false;
  for (const auto& unit : read.units) {
    const auto stored = hashes.find(unit.external_id);
    if (stored != hashes.end() && lost_its_text(unit, stored->second)) {
      lost = true;  // a sync would hold it as unreadable, not upload it empty
      continue;
    }
    if (stored == hashes.end() || stored->second != unit.content_hash) return ScanStatus::Changed;
  }
  // Set-aside units are not present: an accepted unit the scope now leaves out counts as gone.
  std::unordered_set<std::string> present;
  for (const auto& unit : read.units) present.insert(unit.external_id);
  for (const auto& unit : read.unreadable_units) present.insert(unit.external_id);
  for (const auto& id : baseline.scope.excluded_unit_ids) present.insert(id);
  for (const auto& [external_id, hash] : hashes) {
    if (!present.contains(external_id)) return ScanStatus::Changed;
  }
  return read.unreadable_units.empty() && !lost ? ScanStatus::Unchanged : ScanStatus::Unreadable;
}

}  // namespace

Result<ScanStatus> scan_source_for_changes(Guarded<StoreSlot>& db, const std::string& project_path,
                                           const ReadSourceUnits& read) {
  ScanBaseline baseline;
  {
    auto store = lock_store(db);
    if (!store) return std::move(store).take_error();
    auto stored = read_baseline(store->db(), project_path);
    if (const auto* decided = std::get_if<ScanStatus>(&stored)) return *decided;
    baseline = std::move(std::get<ScanBaseline>(stored));
  }
  auto units = read(project_path, baseline.scope);
  if (!units || (units->units.empty() && units->unreadable_units.empty())) return ScanStatus::Unreadable;
  return compare(*units, baseline);
}

}  // namespace qc::sync
