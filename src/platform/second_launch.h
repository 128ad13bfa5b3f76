#pragma once
// What the running instance does when the program is started again.
#include <string>
#include <vector>

#include "platform/platform.h"

namespace qc::platform {

// The second-launch callback: hands the whole argument list to the deep-link extension, then
// shows, restores and focuses the window "main" (each request made even when one fails). Runs on
// the user-interface thread and keeps nothing.
void on_second_instance(Platform& platform, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace qc::platform
