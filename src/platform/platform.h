#pragma once
// The seam between the program and the desktop it runs on: windows by label, web views and their
// command channel, events, tray, dialogs, notifications, shell open, single instance, deep links,
// start at login, self-update, exit and restart, and the app data folder. The routing of the
// channel is not a backend's: both call the one in platform/channel.h.
//
// Two backends implement it: the GTK/WebKit desktop (src/platform/gtk) and a headless one that
// tests and companion-devtool drive (src/platform/headless). Core code sees only this header.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace qc::platform {

// One answer per request: a JSON value, or an error value (always a JSON string in this program).
struct Answer {
  bool ok = true;
  Json value;  // the result when ok, else the error value
  // The success value as compact JSON when it was written where the answer was made (the
  // dispatcher does, on the thread that ran the body; the large parse answers are written straight
  // from the readers' records, and `value` is then null), so that the user-interface thread only
  // passes text on. Empty: not written yet.
  std::string text;
  static Answer success(Json v) { return {true, std::move(v), {}}; }
  static Answer success_text(std::string written) { return {true, Json(), std::move(written)}; }
  static Answer failure(std::string text) { return {false, Json(std::move(text)), {}}; }
  static Answer written(Json v, std::string text) { return {true, std::move(v), std::move(text)}; }
};

// The answer's value as compact JSON: its written text, or the value written now.
inline std::string answer_text(const Answer& answer) {
  if (!answer.text.empty()) return answer.text;
  return answer.value.dump(-1, ' ', false, Json::error_handler_t::replace);
}
using Responder = std::function<void(Answer)>;

// A command request as the channel delivers it after its access check. The window label is known
// natively (it is never taken from the page).
struct CommandRequest {
  std::string name;
  Json args = Json::object();
  bool raw_body = false;  // the call carried a byte payload instead of JSON arguments
  std::string window;     // label of the calling window
  Responder respond;
};

// Returns false when the name is not one of the program's commands; the channel then answers
// "Command <name> not found" itself.
using CommandHandler = std::function<bool(CommandRequest&&)>;

struct WindowSpec {
  std::string label;
  std::string title;
  std::string url;  // page inside the embedded assets, e.g. "index.html"
  int width = 800;
  int height = 600;
  std::optional<int> min_width, min_height;
  std::optional<int> x, y;  // initial position in logical pixels
  bool visible = true;
  bool resizable = true;
  bool decorations = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool focus = true;      // takes the focus when created
  bool focusable = true;  // false: clicking it never takes the focus from the application in use
  bool minimizable = true;
  bool maximizable = true;
  bool closable = true;
  bool all_workspaces = false;  // sticky: shown on every workspace
  bool utility = false;         // a small tool window (window-manager type hint)
};

enum class WindowEventKind { CloseRequested, Moved, Resized, Focused, Destroyed };
struct WindowEvent {
  WindowEventKind kind;
  int x = 0, y = 0, width = 0, height = 0;
  bool focused = false;
};
// Called on the user-interface thread for every window's events. For CloseRequested: return true
// to prevent the close (the window is then typically hidden).
using WindowEventHandler = std::function<bool(const std::string& label, const WindowEvent&)>;

// One monitor of the desktop, in physical desktop pixels. `name` is empty for a monitor the
// system does not name (on X11 the names are the RandR output names).
struct MonitorInfo {
  std::string name;
  int x = 0, y = 0, width = 0, height = 0;
  double scale = 1.0;
  int work_x = 0, work_y = 0, work_width = 0, work_height = 0;  // the area not taken by panels
  bool primary = false;
};

struct TrayMenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
  bool separator = false;
  bool operator==(const TrayMenuItem&) const = default;
};
struct TraySpec {
  std::string id;       // the one tray icon's identifier
  std::string tooltip;  // where the desktop has no tooltip, the backend shows it as the title
  std::vector<TrayMenuItem> menu;
};
using TrayMenuHandler = std::function<void(const std::string& item_id)>;
using TrayClickHandler = std::function<void()>;

struct Notification {
  std::string title;
  std::string body;
};

// A desktop call that can fail with the system's text: its kind word first, then the detail in
// parentheses ("Unavailable (no notification service)").
using DesktopOutcome = Status;

using NotificationDone = std::function<void(DesktopOutcome)>;

struct FileDialogOptions {
  std::string title;
  bool directory = false;
  bool multiple = false;
  std::optional<std::string> default_path;
  std::vector<std::pair<std::string, std::vector<std::string>>> filters;  // name, extensions
};
using FileDialogDone = std::function<void(std::optional<std::vector<std::string>> paths)>;

// How a launch stands to the instance that may already run.
enum class InstanceRole {
  First,        // this process holds the instance lock and receives later launches
  Refused,      // no lock could be taken or verified: end with a non-zero code, never a second writer
  Forwarded,    // the running instance took this launch's arguments: end with 0
  Unreachable,  // an instance holds the lock but never took the arguments: end with a non-zero code
};

// Called in the first instance when another launch starts: its arguments and working folder.
using SecondInstanceHandler = std::function<void(const std::vector<std::string>& args, const std::string& cwd)>;

// The self-update extension: update objects live in the calling window's resource table. Each
// call answers exactly once; `progress` feeds the page's progress channel of a download.
class UpdaterExtension {
 public:
  using Progress = std::function<void(const Json& message)>;
  virtual ~UpdaterExtension() = default;
  virtual void check(const std::string& window, Responder done) = 0;
  virtual void download(const std::string& window, std::uint64_t rid, Progress progress, Responder done) = 0;
  virtual void install(const std::string& window, std::uint64_t rid, Responder done) = 0;
  virtual void download_and_install(const std::string& window, std::uint64_t rid, Progress progress,
                                    Responder done) = 0;
  // The restart into an installed update failed: puts the build it replaced back. True when there
  // was one, so a restart into it can be tried.
  virtual bool restore_previous_build() { return false; }
};

class Platform {
 public:
  virtual ~Platform() = default;

  // Event loop and threads. The thread that calls run() is the user-interface thread.
  virtual int run(std::function<void()> on_ready) = 0;      // returns the exit code
  virtual void post_to_ui(std::function<void()> task) = 0;  // never waits, callable from any thread
  virtual bool on_ui_thread() const = 0;
  virtual void exit(int code) = 0;
  virtual void restart() = 0;                                        // ends the loop, then starts the program again
  virtual void set_exit_handler(std::function<void()> handler) = 0;  // run once on the exit event
  // Work the path to the first command need not wait for (a second web view, the tray's bus
  // objects): a backend may run it on the user-interface thread once the first command has come.
  virtual void run_after_start(std::function<void()> task) { post_to_ui(std::move(task)); }

  // Commands and events. The handler is called on the user-interface thread; a responder is
  // called exactly once, on the user-interface thread (the dispatcher posts answers from other
  // threads there). emit_all and emit_to may be called from any thread and never wait: a backend
  // delivers each event on the user-interface thread, in call order.
  virtual void set_command_handler(CommandHandler handler) = 0;
  virtual void emit_all(const std::string& event, const Json& payload) = 0;
  virtual void emit_to(const std::string& window, const std::string& event, const Json& payload) = 0;

  // Windows by label.
  virtual bool create_window(const WindowSpec& desc) = 0;
  virtual bool has_window(const std::string& label) const = 0;
  virtual void show_window(const std::string& label) = 0;
  virtual void hide_window(const std::string& label) = 0;
  virtual void focus_window(const std::string& label) = 0;
  virtual void unminimize_window(const std::string& /*label*/) {}
  virtual void close_window(const std::string& label) = 0;
  virtual bool window_visible(const std::string& label) const = 0;
  virtual void set_window_position(const std::string& label, int x, int y) = 0;
  virtual std::optional<std::pair<int, int>> window_position(const std::string& label) const = 0;
  virtual bool window_focused(const std::string& label) const = 0;  // false when there is none
  // A window's outer top-left corner and the monitor it is on, in physical desktop pixels.
  virtual std::optional<std::pair<int, int>> window_outer_position(const std::string& label) const = 0;
  virtual std::optional<MonitorInfo> window_monitor(const std::string& label) const = 0;
  virtual void set_window_event_handler(WindowEventHandler handler) = 0;
  // In the order the system lists them.
  virtual std::vector<MonitorInfo> monitors() const = 0;

  // Tray. There is one tray icon; its menu and tooltip are replaced as a whole.
  virtual bool default_icon_available() const = 0;  // the packaged application icon
  virtual DesktopOutcome create_tray(const TraySpec& desc, TrayMenuHandler on_menu, TrayClickHandler on_click) = 0;
  virtual bool has_tray(const std::string& id) const = 0;
  // Whether a host that shows tray icons is there now (on Linux: a StatusNotifier host registered
  // with the watcher). Without one the icon and its menu are nowhere to be seen.
  virtual bool tray_host_present() const = 0;
  virtual void set_tray_tooltip(const std::string& text) = 0;
  virtual DesktopOutcome set_tray_menu(const std::vector<TrayMenuItem>& menu) = 0;

  // Dialogs, notifications, shell open.
  // The native file chooser, without holding up the loop: `done` runs once, on the user-interface
  // thread, with the chosen paths or nothing when the user cancelled.
  virtual void open_file_dialog(const FileDialogOptions& options, FileDialogDone done) = 0;
  virtual bool notifications_permitted() = 0;
  // Shows a desktop notice without waiting on the notification service: `done` runs once, on the
  // user-interface thread, with the outcome; during the call when it is known at once, else when
  // the service answers or its time limit passes (a failure whose kind word is "Timeout").
  virtual void show_notification(const Notification& notification, NotificationDone done) = 0;
  virtual bool shell_open(const std::string& uri) = 0;  // never through a shell

  // App data folder: $XDG_DATA_HOME/<identifier> (else ~/.local/share/<identifier>);
  // nullopt when it cannot be resolved.
  virtual std::optional<std::filesystem::path> app_data_dir() const = 0;

  // Single instance. A launch runs on only as First or Alone; it never becomes a second instance
  // while another holds the lock.
  virtual InstanceRole acquire_single_instance(const std::vector<std::string>& args, SecondInstanceHandler handler) = 0;

  // Hands a second launch's whole argument list (program path first) to the deep-link extension
  // of the command channel (CommandChannel::open_deep_link_args). True when it took a link.
  virtual bool open_deep_link_args(const std::vector<std::string>& args) = 0;

  // The self-update extension behind "plugin:updater|...", provided by the update subsystem.
  // Without one those commands answer that the resource id is invalid (check: null).
  virtual void set_updater(std::shared_ptr<UpdaterExtension> /*updater*/) {}

  // Start at login.
  virtual bool autostart_enabled() const = 0;
  virtual bool set_autostart(bool enabled) = 0;
};

}  // namespace qc::platform
