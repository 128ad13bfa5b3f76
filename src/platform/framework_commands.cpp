/*
 * Matches the command name against one chain of branches, each of which answers through `respond`
 * once, on failure too. An unmatched name leaves `respond` untouched and returns false, so the
 * caller can still pass the command on.
 */
#include "platform/framework_commands.h"

#include "platform/shell_scope.h"

namespace qc::platform {

bool run_shared_framework_command(Platform& platform, const AppConfig& config, const std::string& name,
                                  const Json& args, const Responder& respond) {
  if (name == "plugin:app|version") {
    respond(Answer::success(config.version));
  } else if (name == "plugin:autostart|is_enabled") {
    respond(Answer::success(platform.autostart_enabled()));
  } else if (name == "plugin:autostart|enable") {
    respond(platform.set_autostart(true) ? Answer::success(nullptr) : Answer::failure("could not write the autostart entry"));
  } else if (name == "plugin:autostart|disable") {
    respond(platform.set_autostart(false) ? Answer::success(nullptr) : Answer::failure("could not remove the autostart entry"));
  } else if (name == "plugin:deep-link|get_current") {
    const auto links = platform.current_deep_links();
    // With no links the page gets null, not an empty list.
    respond(Answer::success(links.empty() ? Json(nullptr) : Json(links)));
  } else if (name == "plugin:shell|open") {
    // A missing path becomes null and so gets the same refusal as one of the wrong type; the scope
    // check below only sees text.
    const Json path = args.value("path", Json());
    if (!path.is_string()) {
      respond(Answer::failure("invalid args `path` for command `open`: expected a text"));
    } else if (!shell_scope_allows(path.get<std::string>(), config.shell_hosts)) {
      respond(Answer::failure("shell open refused: the target is outside the allowed scope"));
    } else {
      respond(platform.shell_open(path.get<std::string>()) ? Answer::success(nullptr) : Answer::failure("failed to open the link"));
    }
  } else if (name == "plugin:process|restart") {
    // The answer is handed over before the restart is posted, because the restart ends the page
    // that waits for it. The posted call holds `platform` by reference, so the platform must
    // outlive it.
    respond(Answer::success(nullptr));
    platform.post_to_ui([&platform] { platform.restart(); });
  } else {
    return false;
  }
  return true;
}

}  // namespace qc::platform
