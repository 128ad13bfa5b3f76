#pragma once
// The sync-state commands that run on the user-interface thread: completing a batch, the sync
// status, unit mappings and canon changes. The sync and scan commands themselves are core's, over
// the services this subsystem provides (sync/sync_services.h).
namespace qc {
class Dispatcher;
}

namespace qc::sync {

void register_sync_commands(Dispatcher& dispatcher);

}  // namespace qc::sync
