#pragma once
// The real Linux desktop: GTK 3 windows holding WebKitGTK web views, our own URI scheme serving
// the embedded web interface under the production content security policy, a script-message
// command channel (platform/channel.h) reached through script messages, tray, desktop notices,
// single instance, XDG autostart and the deep-link scheme handler.
//
// Every GTK and WebKit call happens on the thread that calls run(); other threads post closures.
// No GTK type appears here: the program's entry includes this header and nothing of GTK.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/access_rules.h"
#include "platform/app_config.h"
#include "platform/platform.h"

namespace qc::platform::gtk {

// The script world that holds the command handler, which only the top frame's bridge runs in.
inline constexpr const char* kBridgeWorld = "qc-bridge";

struct GtkOptions {
  AppConfig config;
  AccessRules rules;
  std::vector<std::string> argv;  // this launch's arguments, program path first
  // Set only when a test driver asks for it ("--automation"), and only in a test build (the
  // build option QC_E2E_AUTOMATION): lets WebKitWebDriver control the main web view.
  // Loop-back http pages may then be loaded, so a test can show that a page of another origin
  // can call nothing. A build for users holds none of that code.
  bool automation = false;
  // Script run at the end of every page of ours (top frame only); set by code only, for the
  // start-up benchmark. Empty in the program.
  std::string startup_script;
};

// The configuration and access rules compiled into the program. Throws on malformed data.
GtkOptions embedded_options(std::vector<std::string> argv);

// What a build for users refuses before anything starts: the automation switch (the text to
// print, then end with 2), and WebKit's remote-inspector variables, which are taken out of the
// environment. Nothing in a test build.
std::optional<std::string> refuse_test_switches(const std::vector<std::string>& argv);

// Where the web view composites in software (Mesa's llvmpipe: no GPU, a virtual machine), each
// frame's rasterising runs on the thread that draws it rather than on a pool of one thread per
// core, unless LP_NUM_THREADS is already set. The web processes inherit it; a GPU's driver never
// reads the variable. Call it while the process has one thread: setenv races any getenv.
void rasterise_software_frames_inline();

// The same, built on a thread of its own with an 8 MiB stack, which the caller waits for. Ends the
// process: "unable to create thread with 8MiB stack" when the thread cannot start, exit code 101
// when building the configuration fails.
GtkOptions load_embedded_options(std::vector<std::string> argv);

class GtkPlatform final : public Platform {
 public:
  explicit GtkPlatform(GtkOptions options);
  ~GtkPlatform() override;

  int run(std::function<void()> on_ready) override;
  void post_to_ui(std::function<void()> task) override;
  bool on_ui_thread() const override;
  void exit(int code) override;
  void restart() override;
  void set_exit_handler(std::function<void()> handler) override;
  void run_after_start(std::function<void()> task) override;

  void set_command_handler(CommandHandler handler) override;
  void emit_all(const std::string& event, const Json& payload) override;
  void emit_to(const std::string& window, const std::string& event, const Json& payload) override;

  bool create_window(const WindowSpec& desc) override;
  bool has_window(const std::string& label) const override;
  void show_window(const std::string& label) override;
  void hide_window(const std::string& label) override;
  void focus_window(const std::string& label) override;
  void unminimize_window(const std::string& label) override;
  void close_window(const std::string& label) override;
  bool window_visible(const std::string& label) const override;
  void set_window_position(const std::string& label, int x, int y) override;
  std::optional<std::pair<int, int>> window_position(const std::string& label) const override;
  bool window_focused(const std::string& label) const override;
  std::optional<std::pair<int, int>> window_outer_position(const std::string& label) const override;
  std::optional<MonitorInfo> window_monitor(const std::string& label) const override;
  void set_window_event_handler(WindowEventHandler handler) override;
  std::vector<MonitorInfo> monitors() const override;

  bool default_icon_available() const override;
  DesktopOutcome create_tray(const TraySpec& desc, TrayMenuHandler on_menu, TrayClickHandler on_click) override;
  bool has_tray(const std::string& id) const override;
  bool tray_host_present() const override;
  void set_tray_tooltip(const std::string& text) override;
  DesktopOutcome set_tray_menu(const std::vector<TrayMenuItem>& menu) override;

  void open_file_dialog(const FileDialogOptions& options, FileDialogDone done) override;
  bool notifications_permitted() override;
  void show_notification(const Notification& notification, NotificationDone done) override;
  bool shell_open(const std::string& uri) override;

  std::optional<std::filesystem::path> app_data_dir() const override;

  InstanceRole acquire_single_instance(const std::vector<std::string>& args, SecondInstanceHandler handler) override;

  bool open_deep_link_args(const std::vector<std::string>& args) override;

  bool autostart_enabled() const override;
  bool set_autostart(bool enabled) override;

  void set_updater(std::shared_ptr<UpdaterExtension> updater) override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace qc::platform::gtk
