/*
 * Hands over a later launch's arguments before looking for "main", so a link is passed on even
 * without that window.
 */
#include "platform/second_launch.h"

namespace qc::platform {

void on_second_instance(Platform& platform, const std::vector<std::string>& args, const std::string& /*cwd*/) {
  platform.open_deep_link_args(args);
  if (!platform.has_window("main")) return;
  platform.show_window("main");
  platform.unminimize_window("main");
  platform.focus_window("main");
}

}  // namespace qc::platform
