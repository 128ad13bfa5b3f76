#pragma once
// The sync subsystem's side of core's sync and scan jobs, provided at the composition root.
#include <memory>

#include "core/sync_services.h"
#include "sync/change_scan.h"
#include "sync/source_identity.h"

namespace qc::sync {

// `env` is what source ids are resolved with (the App's, so the identity commands and the syncs
// share one cache); `read` replaces the manuscript reader (tests slow it down to overlap two
// syncs), empty meaning the real one.
std::shared_ptr<SyncServices> make_sync_services(std::shared_ptr<IdentityEnv> env, ReadSourceUnits read = {});

}  // namespace qc::sync
