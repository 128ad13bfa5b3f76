#pragma once
// The application's configuration and access rules as compiled into the program, for the backends
// and tools that share them. Both throw on malformed data (the tests read the same files).
#include "platform/access_rules.h"
#include "platform/app_config.h"

namespace qc::platform {

// The text of a configuration file by its name under config/ ("app.json"); nullptr for another.
const char* configured_text(const char* name);

AppConfig configured_app_config();
AccessRules configured_access_rules();

}  // namespace qc::platform
