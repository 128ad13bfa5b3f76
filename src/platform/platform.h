#pragma once
// The seam between the program and the desktop it runs on: windows by label, web views and their
// command channel, events, tray, dialogs, notifications, shell open, single instance, deep links,
// start at login, self-update, exit and restart, the app data folder and the credential store.
//
// Two backends implement it: the GTK/WebKit desktop (src/platform/gtk) and a headless one that
// tests and companion-devtool drive (src/platform/headless). Core code sees only this header.
#include <filesystem>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace qc::platform {

// One answer per request: a JSON value, or an error value (always a JSON string in this program).
struct Answer {
  bool ok = true;
  Json value;  // the result when ok, else the error value
  // `value` as compact JSON when it was written where the answer was made (the dispatcher does, on
  // the thread that ran the body), so that the user-interface thread only passes text on. Empty:
  // not written yet.
  std::string text;
  static Answer success(Json v) { return {true, std::move(v), {}}; }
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
  std::optional<int> x, y;
  bool visible = true;
  bool resizable = true;
  bool decorations = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool focus = true;
};

enum class WindowEventKind { CloseRequested, Moved, Resized, Focused, Destroyed };
struct WindowEvent {
  WindowEventKind kind;
  int x = 0, y = 0, width = 0, height = 0;
  bool focused = false;
};
// For CloseRequested: return true to prevent the close (the window is then typically hidden).
using WindowEventHandler = std::function<bool(const std::string& label, const WindowEvent&)>;

struct MonitorInfo {
  std::string name;
  int x = 0, y = 0, width = 0, height = 0;
  double scale = 1.0;
};

struct TrayMenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
  bool separator = false;
};
struct TraySpec {
  std::string tooltip;
  std::vector<TrayMenuItem> menu;
};
using TrayMenuHandler = std::function<void(const std::string& item_id)>;
using TrayClickHandler = std::function<void()>;

struct Notification {
  std::string title;
  std::string body;
};

struct FileDialogOptions {
  std::string title;
  bool directory = false;
  bool multiple = false;
  std::optional<std::string> default_path;
  std::vector<std::pair<std::string, std::vector<std::string>>> filters;  // name, extensions
};

// Credential store: one entry per service and user. Both backends keep it in the desktop's
// Secret Service (platform/secret_service.h); tests hand the headless backend a fake.
enum class CredentialError {
  None,
  PlatformFailure,  // no session bus, no Secret Service, or it failed
  NoStorageAccess,  // the keyring or the entry is locked, or access was refused
  NoEntry,
  BadEncoding,      // the stored secret is not UTF-8 text
  TooLong,          // more than the secret limit of the store (2560 bytes as UTF-16)
  Invalid,          // an empty service or user
  Ambiguous,        // more than one entry matches
};
// "platform_failure", "no_storage_access", "no_entry", "bad_encoding", "too_long", "invalid",
// "ambiguous"; "none" for None.
std::string_view credential_error_word(CredentialError error);

struct CredentialResult {
  CredentialError error = CredentialError::None;
  std::string message;               // the backend's text for a failure; never holds the secret
  std::optional<std::string> value;  // for reads
};

// How a launch stands to the instance that may already run.
enum class InstanceRole {
  First,        // this process holds the instance lock and receives later launches
  Alone,        // no lock could be taken at all: the process runs without single-instance protection
  Forwarded,    // the running instance took this launch's arguments: end with 0
  Unreachable,  // an instance holds the lock but never took the arguments: end with a non-zero code
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual CredentialResult read(const std::string& service, const std::string& user) = 0;
  virtual CredentialResult write(const std::string& service, const std::string& user, const std::string& secret) = 0;
  // NoEntry when nothing matched.
  virtual CredentialResult remove(const std::string& service, const std::string& user) = 0;
};

// Called in the first instance when another launch starts: its arguments and working folder.
using SecondInstanceHandler =
    std::function<void(const std::vector<std::string>& args, const std::string& cwd)>;

class Platform {
 public:
  virtual ~Platform() = default;

  // Event loop and threads. The thread that calls run() is the user-interface thread.
  virtual int run(std::function<void()> on_ready) = 0;  // returns the exit code
  virtual void post_to_ui(std::function<void()> task) = 0;  // never waits, callable from any thread
  virtual bool on_ui_thread() const = 0;
  virtual void exit(int code) = 0;
  virtual void restart() = 0;  // ends the loop, then starts the program again
  virtual void set_exit_handler(std::function<void()> handler) = 0;  // run once on the exit event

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
  virtual void set_window_event_handler(WindowEventHandler handler) = 0;
  virtual std::vector<MonitorInfo> monitors() const = 0;

  // Tray.
  virtual bool create_tray(const TraySpec& desc, TrayMenuHandler on_menu, TrayClickHandler on_click) = 0;
  virtual void set_tray_tooltip(const std::string& text) = 0;
  virtual void set_tray_menu(const std::vector<TrayMenuItem>& menu) = 0;

  // Dialogs, notifications, shell open.
  virtual std::optional<std::vector<std::string>> open_file_dialog(const FileDialogOptions& options) = 0;
  virtual bool notifications_permitted() = 0;
  virtual bool show_notification(const Notification& notification) = 0;
  virtual bool shell_open(const std::string& uri) = 0;  // never through a shell

  // App data folder: $XDG_DATA_HOME/<identifier> (else ~/.local/share/<identifier>);
  // nullopt when it cannot be resolved.
  virtual std::optional<std::filesystem::path> app_data_dir() const = 0;

  // Credential store (generic credential of a service and a user); the same store in both backends.
  virtual CredentialResult credential_read(const std::string& service, const std::string& user) = 0;
  virtual CredentialResult credential_write(const std::string& service, const std::string& user,
                                            const std::string& secret) = 0;
  virtual CredentialResult credential_delete(const std::string& service, const std::string& user) = 0;

  // Single instance. A launch runs on only as First or Alone; it never becomes a second instance
  // while another holds the lock.
  virtual InstanceRole acquire_single_instance(const std::vector<std::string>& args, SecondInstanceHandler handler) = 0;

  // Deep links: the links this launch was started with (the scheme "quenbrix").
  virtual std::vector<std::string> current_deep_links() const = 0;
  // Hands a second launch's whole argument list (program path first) to the deep-link extension:
  // exactly one argument that is a link of our scheme becomes the current link and goes to the
  // window "main" as "deep-link://new-url" with a one-element list. True when it did.
  virtual bool open_deep_link_args(const std::vector<std::string>& /*args*/) { return false; }

  // The self-update extension's "download and install" of an update object by resource id,
  // provided by the update subsystem; `progress` feeds the page's progress channel.
  using UpdateInstaller = std::function<void(std::uint64_t rid, std::function<void(const Json&)> progress, Responder done)>;
  virtual void set_update_installer(UpdateInstaller /*installer*/) {}

  // Start at login.
  virtual bool autostart_enabled() const = 0;
  virtual bool set_autostart(bool enabled) = 0;
};

}  // namespace qc::platform
