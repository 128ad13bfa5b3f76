#pragma once
// The sync-state commands: the sync and the change scan (blocking jobs, sync/sync_job.h), and those
// that run on the user-interface thread: completing a batch, the sync status, unit mappings and
// canon changes.
namespace qc {
class Dispatcher;
}

namespace qc::sync {

void register_sync_commands(Dispatcher& dispatcher);

}  // namespace qc::sync
