#pragma once
// The change scan: would a sync of this manuscript now find work to do? It re-reads the
// manuscript under the scope the web service last accepted and compares with the accepted
// hashes, writing nothing. The store lock is held only while the stored state is read, never
// during the manuscript read.
#include <functional>
#include <string>

#include "common/result.h"
#include "core/guarded.h"
#include "core/records.h"
#include "core/state.h"
#include "sync/sync_records.h"

namespace qc::sync {

using ReadSourceUnits = std::function<Result<ParsedSource>(const std::string& path, const SourceScope& scope)>;

// Errors only for the store lock; every other problem is a status.
Result<ScanStatus> scan_source_for_changes(Guarded<StoreSlot>& db, const std::string& project_path,
                                           const ReadSourceUnits& read);

}  // namespace qc::sync
