#pragma once
// The sync subsystem's side of core's sync and scan jobs, provided at the composition root.
#include <memory>

#include "core/sync_services.h"
#include "sync/change_scan.h"

namespace qc::sync {

// `read` replaces the manuscript reader (tests slow it down to overlap two syncs); empty means the
// real one.
std::shared_ptr<SyncServices> make_sync_services(ReadSourceUnits read = {});

}  // namespace qc::sync
