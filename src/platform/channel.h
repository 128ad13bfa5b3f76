#pragma once
// The command channel between the web views and the program, written once for both desktop
// backends. A call passes, in this order: the access rules (name and calling window, never the
// arguments), the framework's own commands, then the program's command handler, inside one error
// boundary; every call answers exactly once. The channel also keeps each window's event listeners,
// the framework's dialog options and the deep links of this launch and of later ones.
//
// A backend supplies only what differs between desktops: how a message reaches the channel, how
// an event or a page-channel message reaches a page, and the desktop calls of the Platform seam.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "platform/app_config.h"
#include "platform/platform.h"
#include "platform/updater_commands.h"

namespace qc::platform {

// Whether `window` may call `command`; `local_page` is true when the calling page is one of our
// embedded pages.
using AccessRule = std::function<bool(const std::string& command, const std::string& window, bool local_page)>;

// Event names as the framework accepts them: letters, digits, '-', '/', ':' and '_'.
bool valid_event_name(const std::string& name);

// The options of "plugin:dialog|open" as the page sends them: a field of the wrong type is left out
// (a filter that is not a record throws, and the channel answers its text).
FileDialogOptions dialog_options(const Json& options);

// The dialog's answer as the page reads it: a path, a list of paths (multiple), or null when
// the user cancelled.
Json dialog_answer(const std::optional<std::vector<std::string>>& paths, bool multiple);

class CommandChannel {
 public:
  // `platform` answers the framework commands that need the desktop (autostart, shell open,
  // the file dialog, restart) and carries the deep-link event; `send` writes a page channel's
  // message (an update's download progress) to a window's page, from any thread.
  CommandChannel(Platform& platform, ChannelSender send);

  // Without a rule every window may call every command (tests of a single subsystem).
  void set_access_rule(AccessRule rule);
  // The configuration the framework commands answer from ("plugin:app|version"); without one those
  // that need it answer "Command <name> not found".
  void set_app_config(AppConfig config);
  void set_command_handler(CommandHandler handler);
  void set_updater(std::shared_ptr<UpdaterExtension> updater);

  // A message as a page posts it, {"cmd": NAME, "args": {...}}, from the window `window`. An
  // unreadable message answers "invalid command message".
  void receive_message(const std::string& window, bool local_page, std::string_view text, Responder respond);
  // A call already read (the headless channel). `too_deep` marks arguments nested beyond the
  // reader's limit: refused after the access rules.
  void receive(CommandRequest request, bool local_page, bool too_deep = false);

  // Listeners: the ids a window's page subscribed to `event` with, in subscription order.
  std::vector<std::uint64_t> listeners(const std::string& window, const std::string& event) const;
  // A new page in the window starts with none; a window that is gone keeps none.
  void forget_listeners(const std::string& window);

  // Deep links: those this launch was started with, then the one of the latest second launch.
  std::vector<std::string> current_deep_links() const;
  void set_deep_links(std::vector<std::string> links);
  // A second launch's whole argument list (program path first): exactly one argument that is a
  // link of our schemes becomes the current link and goes to the window "main" as
  // "deep-link://new-url" with a one-element list. True when it did. Needs the configuration.
  bool open_deep_link_args(const std::vector<std::string>& args);

 private:
  struct Listener {
    std::string event;
    std::uint64_t id;
  };
  // True when `name` is one of the framework's commands and has been answered.
  bool run_framework_command(const CommandRequest& request);

  Platform& platform_;
  ChannelSender send_;
  mutable std::mutex mutex_;  // the handler and settings may be set from another thread
  AccessRule rule_;
  std::optional<AppConfig> config_;
  CommandHandler handler_;
  std::shared_ptr<UpdaterExtension> updater_;
  std::map<std::string, std::vector<Listener>> listeners_;  // by window label
  std::uint64_t next_listener_id_ = 1;
  std::vector<std::string> deep_links_;
};

}  // namespace qc::platform
