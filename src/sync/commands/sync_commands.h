#pragma once
// The sync-state commands: the sync and the change scan (blocking jobs, sync/sync_job.h), and those
// that run on the user-interface thread: completing a batch, the sync status, unit mappings and
// canon changes.
#include <memory>

#include "sync/source_identity.h"
#include "sync/sync_job.h"

namespace qc {
class Dispatcher;
}

namespace qc::sync {

// `identity` resolves the source ids, `steps` read and record the syncs and scans.
void register_sync_commands(Dispatcher& dispatcher, std::shared_ptr<IdentityEnv> identity,
                            std::shared_ptr<SyncSteps> steps);

}  // namespace qc::sync
