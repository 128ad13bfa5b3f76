#pragma once
// The bodies of the framework's own commands that need nothing of a particular desktop: one
// implementation for the GTK backend and the headless one.
#include <string>

#include "common/json.h"
#include "platform/app_config.h"
#include "platform/platform.h"

namespace qc::platform {

// Runs the command when it is one of these and answers through `respond`; false (nothing
// answered) for any other name. The access rules have been applied before.
bool run_shared_framework_command(Platform& platform, const AppConfig& config, const std::string& name,
                                  const Json& args, const Responder& respond);

}  // namespace qc::platform
