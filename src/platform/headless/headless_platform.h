#pragma once
// The headless desktop: no windows on screen, no tray, no notifications. It keeps what the program
// asked of the desktop (windows by label with their state, the tray, notifications, shell opens,
// exits), records every call, serves scripted answers, and runs an event loop on the calling
// thread. Its command channel is the desktop's own (platform/channel.h): the same access rules,
// framework commands, listeners and deep links. Tests and companion-devtool drive the program
// through it.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/app_config.h"
#include "platform/channel.h"
#include "platform/platform.h"

namespace qc::platform {

// One call the program made on the desktop, e.g. {"show_notification", {"title":..,"body":..}}.
struct RecordedCall {
  std::string method;
  Json args;
};

// One event as delivered: `target` is "*" for every web view, else the window label.
struct EmittedEvent {
  std::string target;
  std::string event;
  Json payload;
};

struct HeadlessWindow {
  WindowSpec desc;
  bool visible = true;
  bool minimized = false;
  bool focused = false;
  int x = 0, y = 0;  // outer top-left corner, physical pixels
};

class HeadlessPlatform final : public Platform {
 public:
  HeadlessPlatform();  // the constructing thread is the user-interface thread until run()
  ~HeadlessPlatform() override;

  // Platform
  int run(std::function<void()> on_ready) override;
  void post_to_ui(std::function<void()> task) override;
  bool on_ui_thread() const override;
  void exit(int code) override;
  void restart() override;
  void set_exit_handler(std::function<void()> handler) override;
  void set_command_handler(CommandHandler handler) override;
  void emit_all(const std::string& event, const Json& payload) override;
  void emit_to(const std::string& window, const std::string& event, const Json& payload) override;
  bool create_window(const WindowSpec& desc) override;
  bool has_window(const std::string& label) const override;
  void set_updater(std::shared_ptr<UpdaterExtension> updater) override;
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

  // --- The command channel, as a web view would use it ---
  // Delivers a request from any thread, as one of our own pages in the window would; it is handled
  // on the user-interface thread in the order posted, by the command channel. `respond` runs on
  // the user-interface thread.
  // An answer that its body wrote as text reaches `respond` as a parsed value, the way a web view
  // sees it, unless answers as text were asked for (a program that writes the text out).
  void invoke(std::string name, Json args, std::string window, Responder respond, bool raw_body = false);
  void set_answers_as_text(bool as_text);
  // On the user-interface thread: invokes and runs the loop until the answer has arrived. A
  // request unanswered within the timeout answers the failure "headless: no answer in time".
  Answer invoke_and_wait(std::string name, Json args = Json::object(), std::string window = "main",
                         std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The access rule of the channel; without one every window may call every command.
  void set_access_rule(std::function<bool(const std::string& window, const std::string& command)> rule);
  // The configuration the framework's own commands ("plugin:app|version") answer from; without
  // one they answer "Command <name> not found".
  void set_app_config(AppConfig config);
  // Both from the configuration compiled into the program, as the desktop program applies them.
  void use_configured_access();

  // --- The loop, for tests that do not call run() (user-interface thread only) ---
  std::size_t run_pending();
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);

  // --- What the program did ---
  // Called on the user-interface thread for every event delivered, in delivery order.
  void set_event_observer(std::function<void(const EmittedEvent&)> observer);
  std::vector<EmittedEvent> events() const;
  std::vector<EmittedEvent> events_named(std::string_view event) const;
  void clear_events();
  std::vector<RecordedCall> calls() const;
  std::vector<RecordedCall> calls_of(std::string_view method) const;
  void clear_calls();
  std::optional<HeadlessWindow> window(const std::string& label) const;
  std::optional<TraySpec> tray() const;
  std::optional<int> exit_code() const;  // set once exit() or restart() was asked for
  bool restart_requested() const;

  // --- Scripted answers ---
  // The answer of a bool-returning call: "create_window", "create_tray", "show_notification",
  // "shell_open", "set_autostart", "notifications_permitted", "acquire_single_instance",
  // "default_icon", "set_tray_menu", "tray_host". Each answers true until scripted otherwise.
  // "notification_answers" false keeps each notice's outcome back until finish_notification.
  void script_result(const std::string& method, bool ok);
  void script_dialog(std::optional<std::vector<std::string>> answer);
  void set_app_data_dir(std::optional<std::filesystem::path> folder);
  void set_monitors(std::vector<MonitorInfo> monitors);
  void set_deep_links(std::vector<std::string> links);  // those this launch was started with
  // The subscriptions of a window's page, by event.
  std::vector<std::uint64_t> listeners(const std::string& window, const std::string& event) const;

  // --- The desktop's side ---
  void click_tray_menu(const std::string& item_id);
  // Answers the oldest notice held back, on the user-interface thread; false when none is.
  bool finish_notification(DesktopOutcome outcome);
  void click_tray();
  bool send_window_event(const std::string& label, const WindowEvent& event);  // the handler's answer
  // The user asks to close the window: the handler decides; unprevented, the window goes.
  bool request_close(const std::string& label);
  void set_window_focused(const std::string& label, bool focused);
  // The user drags the window to a physical position: the move event follows.
  void move_window(const std::string& label, int x, int y);
  void launch_second_instance(const std::vector<std::string>& args, const std::string& cwd);

 private:
  void record(std::string method, Json args);
  bool scripted(const std::string& method) const;
  void deliver_event(EmittedEvent event);
  std::optional<std::function<void()>> pop_task();

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  std::thread::id ui_thread_;
  std::optional<int> exit_code_;
  bool restart_ = false;
  bool answers_as_text_ = false;
  std::function<void()> exit_handler_;

  std::function<void(const EmittedEvent&)> event_observer_;
  WindowEventHandler window_event_handler_;
  TrayMenuHandler tray_menu_handler_;
  std::deque<NotificationDone> held_notices_;
  TrayClickHandler tray_click_handler_;
  SecondInstanceHandler second_instance_handler_;

  std::vector<EmittedEvent> events_;
  std::vector<RecordedCall> calls_;
  std::map<std::string, HeadlessWindow> windows_;
  std::optional<TraySpec> tray_;
  std::map<std::string, bool> scripted_;
  std::optional<std::vector<std::string>> dialog_answer_;
  std::optional<std::filesystem::path> app_data_dir_;
  std::vector<MonitorInfo> monitors_;
  bool autostart_ = false;
  CommandChannel channel_;
};

}  // namespace qc::platform
