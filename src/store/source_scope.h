#pragma once
// The source-scope settings: the scope of a sync in flight is kept as pending until the web
// service accepted the upload, then becomes the accepted scope the next sync is compared with.
// The values are moved as text, never parsed here.
#include <string_view>

#include "store/metadata_db.h"

namespace qc::store {

// Upserts scoped `source_scope_pending:<source id>` with the scope's JSON text.
StoreStatus put_pending_scope(MetadataDb& db, std::string_view source_id, std::string_view scope_json);

// Copies the pending text to the accepted key and deletes the pending key; nothing when there is
// no pending value. Two statements and no transaction of its own: callers that need both or
// neither run it inside theirs.
StoreStatus promote_pending_scope(MetadataDb& db, std::string_view source_id);

}  // namespace qc::store
