/*
 * Keeps a source's scope text in two settings rows, storing it under the pending key and later
 * moving it to the accepted one.
 */
#include "store/source_scope.h"

#include "store/settings.h"

namespace qc::store {

StoreStatus put_pending_scope(MetadataDb& db, std::string_view source_id, std::string_view scope_json) {
  auto put = settings_put(db, scoped_settings_key(db, kSourceScopePendingName, source_id), scope_json);
  if (!put) return std::move(put).error();
  return {};
}

StoreStatus promote_pending_scope(MetadataDb& db, std::string_view source_id) {
  const std::string pending_key = scoped_settings_key(db, kSourceScopePendingName, source_id);
  const std::string accepted_key = scoped_settings_key(db, kSourceScopeAcceptedName, source_id);
  auto pending = settings_get(db, pending_key);
  if (!pending) return std::move(pending).error();
  // The query worked but found no row, as on a second call after a successful one; the accepted
  // value stays untouched.
  if (!*pending) return {};
  // Written before the delete, so a failed write leaves the pending row in place and the call can
  // be repeated.
  if (auto put = settings_put(db, accepted_key, **pending); !put) return std::move(put).error();
  if (auto deleted = settings_delete(db, pending_key); !deleted) return std::move(deleted).error();
  return {};
}

}  // namespace qc::store
