#pragma once
// The GTK backend's private state, shared by its source files. Only src/platform/gtk sees it.
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/gtk/desktop_entries.h"
#include "platform/gtk/gtk_platform.h"
#include "platform/gtk/single_instance.h"

namespace qc::platform::gtk {

struct Listener {
  std::string event;
  std::uint64_t id;
};

struct Window {
  GtkPlatform::Impl* impl = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  std::vector<Listener> listeners;  // of the page now loaded
  bool page_is_ours = false;        // of the last committed load
  bool closable = true;
  std::optional<std::pair<int, int>> placed;  // the place of the last configure, none before the first
};

using FrameworkCommand = std::function<void(Window& caller, const Json& args, Responder respond)>;

struct GtkPlatform::Impl {
  explicit Impl(GtkPlatform& self, GtkOptions o);

  GtkPlatform& self;
  GtkOptions options;
  EntryNames entry_names;
  std::thread::id ui_thread;
  bool gtk_ready = false;
  bool loop_running = false;
  int exit_code = 0;
  bool restart_requested = false;
  std::function<void()> exit_handler;
  CommandHandler command_handler;
  WindowEventHandler window_handler;
  WebKitWebContext* context = nullptr;
  std::map<std::string, std::unique_ptr<Window>> windows;
  std::uint64_t next_listener_id = 1;
  std::map<std::string, FrameworkCommand> framework;
  std::unique_ptr<SingleInstance> single_instance;
  std::vector<std::string> deep_links;
  std::shared_ptr<UpdaterExtension> updater;

  AppIndicator* indicator = nullptr;
  std::string tray_id;
  GtkWidget* tray_menu = nullptr;
  std::vector<TrayMenuItem> tray_items;  // what tray_menu shows
  TrayMenuHandler on_tray_menu;
  TrayClickHandler on_tray_click;
  bool notify_ready = false;
  std::optional<std::string> icon_dir;
  bool icon_dir_written = false;
  std::vector<TrayMenuItem> tray_wanted;  // the menu to show once the indicator is built
  std::string tray_title;
  bool tray_pending = false;  // asked for, built after the start
  bool started = false;        // the first command has come (or the start's time limit passed)
  std::vector<std::function<void()>> after_start;
  guint start_fallback = 0;
  bool tray_host = false;  // a StatusNotifier host is registered, as last heard on the bus
  guint tray_host_watch = 0;

  bool ensure_gtk();
  WebKitWebContext* ensure_context();
  Window* find(const std::string& label) const;
  // Destroys every window and the web context, which ends the web processes (before a restart).
  void close_web();
  bool uri_is_ours(const char* uri) const;
  bool navigation_allowed(const std::string& uri) const;
  void receive(Window& window, JSCValue* message, WebKitScriptMessageReply* reply);
  void deliver(Window& window, const std::string& event, const Json& payload);
  void send_channel(const std::string& label, std::uint64_t channel, std::uint64_t index, const Json& message, bool end);
  void register_framework_commands();
  std::optional<std::string> tray_icon_dir();
  void watch_tray_host();
  void build_indicator();
  // Work that the path to the first command need not wait for: after the first command, at low
  // priority, or 2 s after the loop started when no command comes.
  void run_after_start(std::function<void()> task);
  void mark_started();
};

// "plugin:dialog|open": answers a path, a list of paths (multiple) or null when cancelled.
void open_dialog_async(GtkPlatform::Impl& impl, const FileDialogOptions& options, bool multiple, Responder respond);

// Runs on the user-interface thread; `respond` may be called from any thread, exactly once.
Responder make_responder(GtkPlatform::Impl& impl, WebKitScriptMessageReply* reply, JSCContext* context);

}  // namespace qc::platform::gtk
