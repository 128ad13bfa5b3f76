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

#include "platform/channel.h"
#include "platform/gtk/desktop_entries.h"
#include "platform/gtk/gtk_platform.h"
#include "platform/gtk/single_instance.h"

namespace qc::platform::gtk {

struct Window {
  GtkPlatform::Impl* impl = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  bool page_is_ours = false;  // of the last committed load
  bool closable = true;
  std::optional<std::pair<int, int>> placed;  // the place of the last configure, none before the first
  // Our page's loads again after a failure or a dead web process, since the last load that held.
  int reloads = 0;
  std::string page;          // the page the window was built with
  bool load_failed = false;  // the load under way failed
  guint reload_source = 0;   // the pending reload, removed with the window
};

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
  WindowEventHandler window_handler;
  WebKitWebContext* context = nullptr;
  std::map<std::string, std::unique_ptr<Window>> windows;
  std::unique_ptr<SingleInstance> single_instance;
  std::shared_ptr<UpdaterExtension> updater;  // also the channel's; a failed restart asks it back
  CommandChannel channel;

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
  bool started = false;       // the first command has come (or the start's time limit passed)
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
  void send_channel(const std::string& label, std::uint64_t channel, std::uint64_t index, const Json& message,
                    bool end);
  std::optional<std::string> tray_icon_dir();
  void watch_tray_host();
  void build_indicator();
  // Work that the path to the first command need not wait for: after the first command, at low
  // priority, or 2 s after the loop started when no command comes.
  void run_after_start(std::function<void()> task);
  void mark_started();
};

// Runs on the user-interface thread; `respond` may be called from any thread, exactly once.
Responder make_responder(GtkPlatform::Impl& impl, WebKitScriptMessageReply* reply, JSCContext* context);

// A URI's origin as the asset server and the navigation policy compare it.
struct Origin {
  std::string scheme, host;
  int port = -1;
  bool userinfo = false;
};
std::optional<Origin> origin_of(const char* uri);

// The handler of our URI scheme (asset_server.cpp); `data` is the Impl.
void serve_asset(WebKitURISchemeRequest* request, gpointer data);

// Registers the command handler in a script world of its own, and the bridge that only the top
// frame's document gets in that world (channel_glue.cpp).
void add_command_bridge(WebKitUserContentManager* content);

// The handler of a web view's script messages (channel_glue.cpp); `data` is the Window.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data);

}  // namespace qc::platform::gtk
