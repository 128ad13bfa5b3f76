#pragma once
#include <memory>

#include "diagnostics/updater.h"
#include "platform/credential_store.h"
#include "sync/source_identity.h"
#include "sync/sync_job.h"
#include "watch/watch_env.h"

namespace qc {
class Dispatcher;
}

namespace qc::app {

// What the bodies work on besides the App, made once by the composition root.
struct CommandParts {
  std::shared_ptr<watch::WatchEnv> watch;
  std::shared_ptr<sync::IdentityEnv> identity;
  std::shared_ptr<sync::SyncSteps> sync_steps;
  std::shared_ptr<platform::CredentialStore> credentials;
  std::shared_ptr<diagnostics::Updater> updater;
};

// Binds the bodies of every subsystem that has been built.
void register_commands(Dispatcher& dispatcher, const CommandParts& parts);

}  // namespace qc::app
