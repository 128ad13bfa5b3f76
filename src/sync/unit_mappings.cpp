/*
 * Ties units of a manuscript to service documents in the store, and marks validation results stale
 * for a canon version. Calls that take a project path first resolve it to a source id, since the
 * store keys units by source. The two writers pass the account-transition guard before locking the
 * store; the two lookups take the store lock alone. Store errors come back as their text.
 */
#include "sync/unit_mappings.h"

#include "store/bindings.h"
#include "store/exports.h"
#include "store/units.h"
#include "sync/source_identity.h"

namespace qc::sync {

Result<bool> record_unit_mapping(AppState& state, const IdentityEnv& env, const UnitMappingWrite& write) {
  // Taken before the store lock and held until return; locals are destroyed in reverse order, so
  // the store is released first. Taking the two in the opposite order elsewhere could deadlock.
  auto guard = account_transition_guard(state, write.transition_epoch);
  if (!guard) return std::move(guard).take_error();
  // An oversized project id fails here, before the store is locked or a source id resolved. An
  // absent id skips the check.
  if (write.destination_project_id && !store::project_id_within_limits(*write.destination_project_id)) {
    return fail(store::StoreError::invalid_value(store::kProjectIdExceedsLimits).text());
  }
  auto store = lock_store(state);
  if (!store) return std::move(store).take_error();
  const std::string source_id = source_id_for_writes(store->db(), write.project_path, env);
  auto written = store::set_unit_remote_mapping(store->db(), source_id, write.external_id, write.document_id,
                                                write.version, write.destination_project_id);
  if (!written) return fail(written.error().text());
  return *written;
}

Result<std::optional<UnitMapping>> get_unit_mapping(AppState& state, const IdentityEnv& env,
                                                    const std::string& project_path, const std::string& external_id) {
  auto store = lock_store(state);
  if (!store) return std::move(store).take_error();
  const std::string source_id = resolve_source_id(store->db(), project_path, env).source_id;
  auto mapping = store::get_unit_remote_mapping(store->db(), source_id, external_id);
  if (!mapping) return fail(mapping.error().text());
  // Two layers are tested: the Result above for a store failure, the optional here for no mapping.
  // An unmapped unit is therefore a success holding an empty optional.
  if (!*mapping) return std::optional<UnitMapping>();
  return std::optional<UnitMapping>(
      UnitMapping{std::move((*mapping)->quenbrix_document_id), std::move((*mapping)->quenbrix_version)});
}

Result<std::optional<std::string>> resolve_external_id(AppState& state, const IdentityEnv& env,
                                                       const std::string& project_path,
                                                       const std::string& document_id) {
  auto store = lock_store(state);
  if (!store) return std::move(store).take_error();
  const std::string source_id = resolve_source_id(store->db(), project_path, env).source_id;
  auto external_id = store::find_external_id_by_document(store->db(), source_id, document_id);
  if (!external_id) return fail(external_id.error().text());
  // An empty optional passes through as a successful answer.
  return std::move(*external_id);
}

Result<std::uint64_t> mark_canon_version_changed(AppState& state, const std::string& canon_version,
                                                 std::uint64_t transition_epoch) {
  // An epoch the guard rejects ends the call before any row is marked.
  auto guard = account_transition_guard(state, transition_epoch);
  if (!guard) return std::move(guard).take_error();
  auto store = lock_store(state);
  if (!store) return std::move(store).take_error();
  auto marked = store::mark_validation_stale(store->db(), canon_version);
  if (!marked) return fail(marked.error().text());
  return static_cast<std::uint64_t>(*marked);
}

}  // namespace qc::sync
