#pragma once
// The sync job's steps as the program runs them: the manuscript reader and the store.
#include <memory>

#include "sync/change_scan.h"
#include "sync/source_identity.h"
#include "sync/sync_job.h"

namespace qc::sync {

// `env` is what source ids are resolved with (the App's, so the identity commands and the syncs
// share one cache) and what the manuscript is read through; `read` replaces the manuscript reader
// (tests slow it down to overlap two syncs), empty meaning the real one.
std::shared_ptr<SyncSteps> make_store_sync_steps(std::shared_ptr<IdentityEnv> env, ReadSourceUnits read = {});

}  // namespace qc::sync
