// Tray, desktop notices, native dialogs and shell open.
#include <fcntl.h>
#include <libnotify/notify.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <system_error>

#include "env/guarded_write.h"
#include "platform/gtk/embedded.h"
#include "platform/gtk/impl.h"

namespace qc::platform::gtk {
namespace {

void item_activated(GtkMenuItem* item, gpointer data) {
  auto* impl = static_cast<GtkPlatform::Impl*>(data);
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "qc-id"));
  if (impl->on_tray_menu && id) impl->on_tray_menu(id);
}

GtkWidget* build_menu(GtkPlatform::Impl* impl, const std::vector<TrayMenuItem>& items) {
  GtkWidget* menu = gtk_menu_new();
  for (const auto& item : items) {
    GtkWidget* w = item.separator ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(item.text.c_str());
    if (!item.separator) {
      g_object_set_data_full(G_OBJECT(w), "qc-id", g_strdup(item.id.c_str()), g_free);
      gtk_widget_set_sensitive(w, item.enabled);
      g_signal_connect(w, "activate", G_CALLBACK(item_activated), impl);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), w);
  }
  gtk_widget_show_all(menu);
  return menu;
}

GtkFileChooserNative* file_chooser(const FileDialogOptions& options) {
  const auto action = options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(options.title.empty() ? nullptr : options.title.c_str(),
                                                              nullptr, action, nullptr, nullptr);
  GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_select_multiple(fc, options.multiple);
  gtk_file_chooser_set_local_only(fc, TRUE);
  if (options.default_path) gtk_file_chooser_set_current_folder(fc, options.default_path->c_str());
  for (const auto& [name, extensions] : options.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, name.c_str());
    for (const auto& ext : extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
    gtk_file_chooser_add_filter(fc, filter);
  }
  return chooser;
}

std::vector<std::string> chosen_paths(GtkFileChooserNative* chooser) {
  std::vector<std::string> out;
  GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(chooser));
  for (GSList* f = files; f; f = f->next) {
    out.emplace_back(static_cast<char*>(f->data));
    g_free(f->data);
  }
  g_slist_free(files);
  return out;
}

}  // namespace

// The tray icon is the application icon, written into the app data folder for the indicator and
// the notices, once per run.
std::optional<std::string> GtkPlatform::Impl::tray_icon_dir() {
  if (icon_dir_written) return icon_dir;
  icon_dir_written = true;
  const char* svg = embedded_text("icon.svg");
  const auto data = self.app_data_dir();
  if (!svg || !data) return std::nullopt;
  const PrivateFolder dir(PrivateFolder(*data), "icons");
  std::error_code error;
  const int fd = open_private_file(dir, options.config.package_name + ".svg", O_WRONLY | O_TRUNC, error);
  if (fd < 0) return std::nullopt;  // the indicator and the notices then go without our icon
  const std::string_view bytes(svg);
  const bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  close(fd);
  if (!written) return std::nullopt;
  icon_dir = dir.path().string();
  return icon_dir;
}

namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

void host_property_read(GObject* source, GAsyncResult* result, gpointer data) {
  auto* impl = static_cast<GtkPlatform::Impl*>(data);
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
  if (!reply) return;  // the watcher went again, or does not know hosts: what we knew stands
  GVariant* boxed = nullptr;
  g_variant_get(reply, "(v)", &boxed);
  if (boxed && g_variant_is_of_type(boxed, G_VARIANT_TYPE_BOOLEAN)) impl->tray_host = g_variant_get_boolean(boxed);
  if (boxed) g_variant_unref(boxed);
  g_variant_unref(reply);
}

void read_host_property(GDBusConnection* bus, GtkPlatform::Impl* impl) {
  g_dbus_connection_call(bus, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, host_property_read, impl);
}

void host_signal(GDBusConnection* bus, const gchar*, const gchar*, const gchar*, const gchar* signal, GVariant*,
                 gpointer data) {
  auto* impl = static_cast<GtkPlatform::Impl*>(data);
  if (g_strcmp0(signal, "StatusNotifierHostRegistered") == 0) {
    impl->tray_host = true;
  } else {
    read_host_property(bus, impl);  // one host went; another may remain
  }
}

void watcher_appeared(GDBusConnection* bus, const gchar*, const gchar*, gpointer data) {
  read_host_property(bus, static_cast<GtkPlatform::Impl*>(data));
}

void watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
  static_cast<GtkPlatform::Impl*>(data)->tray_host = false;
}

}  // namespace

// Plain GNOME has no StatusNotifier host: the icon would be nowhere, and a hidden main window
// out of reach. Whether one is there is followed on the bus, never waited for.
void GtkPlatform::Impl::watch_tray_host() {
  if (tray_host_watch != 0) return;
  tray_host_watch = g_bus_watch_name(G_BUS_TYPE_SESSION, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, watcher_appeared,
                                     watcher_vanished, this, nullptr);
  g_bus_get(
      G_BUS_TYPE_SESSION, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        GDBusConnection* bus = g_bus_get_finish(result, nullptr);
        if (!bus) return;
        for (const char* signal : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"}) {
          g_dbus_connection_signal_subscribe(bus, nullptr, kWatcherName, signal, kWatcherPath, nullptr,
                                             G_DBUS_SIGNAL_FLAGS_NONE, host_signal, data, nullptr);
        }
        g_object_unref(bus);
      },
      this);
}

bool GtkPlatform::tray_host_present() const { return impl_->tray_host; }

bool GtkPlatform::default_icon_available() const { return embedded_text("icon.svg") != nullptr; }

DesktopOutcome GtkPlatform::create_tray(const TraySpec& desc, TrayMenuHandler on_menu, TrayClickHandler on_click) {
  if (!impl_->ensure_gtk()) return qc::fail("NotConnected (no display for the tray icon)");
  impl_->on_tray_menu = std::move(on_menu);
  impl_->on_tray_click = std::move(on_click);
  impl_->tray_id = desc.id;
  impl_->tray_wanted = desc.menu;
  impl_->tray_title = desc.tooltip;
  // The indicator, its menu over D-Bus and the icon file are built after the first command: the
  // page need not wait for them. Until then the menu and title asked for are kept.
  impl_->watch_tray_host();  // asynchronous: known long before anyone closes the window
  if (!impl_->indicator && !impl_->tray_pending) {
    impl_->tray_pending = true;
    auto* impl = impl_.get();
    impl_->run_after_start([impl] { impl->build_indicator(); });
  }
  return DesktopOutcome();
}

void GtkPlatform::Impl::build_indicator() {
  tray_pending = false;
  if (indicator) return;
  const auto dir = tray_icon_dir();
  const std::string& icon = options.config.package_name;
  indicator = dir ? app_indicator_new_with_path(tray_id.c_str(), icon.c_str(),
                                                APP_INDICATOR_CATEGORY_APPLICATION_STATUS, dir->c_str())
                  : app_indicator_new(tray_id.c_str(), icon.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!indicator) {
    std::fprintf(stderr, "quenbrix-companion: the tray indicator could not be created\n");
    return;
  }
  // No handler for a click on the icon itself: this indicator library has no such signal (asking
  // for it only warns at every start), and the menu is the way in.
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  watch_tray_host();
  (void)self.set_tray_menu(tray_wanted);
  self.set_tray_tooltip(tray_title);
}

bool GtkPlatform::has_tray(const std::string& id) const {
  return (impl_->indicator || impl_->tray_pending) && impl_->tray_id == id;
}

// The indicator protocol has no tooltip: the text becomes the indicator's title, which hosts show
// on hover or in their overview (the menu's status entry carries the same text).
void GtkPlatform::set_tray_tooltip(const std::string& text) {
  impl_->tray_title = text;
  if (impl_->indicator) app_indicator_set_title(impl_->indicator, text.c_str());
}

DesktopOutcome GtkPlatform::set_tray_menu(const std::vector<TrayMenuItem>& menu) {
  if (!impl_->indicator && !impl_->tray_pending) return qc::fail("NotFound (no tray icon)");
  impl_->tray_wanted = menu;
  if (!impl_->indicator) return DesktopOutcome();
  // The interface reports its status on every store change; a menu that is already shown is not
  // built again, so hosts do not re-read an unchanged menu over the bus each time.
  if (impl_->tray_menu && impl_->tray_items == menu) return DesktopOutcome();
  GtkWidget* built = build_menu(impl_.get(), menu);
  // The indicator sinks the new menu and drops its reference to the old one, which would leave
  // nothing for us to destroy: our own reference keeps the old menu until it is destroyed here.
  g_object_ref_sink(built);
  app_indicator_set_menu(impl_->indicator, GTK_MENU(built));
  if (impl_->tray_menu) {
    gtk_widget_destroy(impl_->tray_menu);
    g_object_unref(impl_->tray_menu);
  }
  impl_->tray_menu = built;
  impl_->tray_items = menu;
  return DesktopOutcome();
}

// The chooser answers when the user closes it, without holding up the loop meanwhile.
void GtkPlatform::open_file_dialog(const FileDialogOptions& options, FileDialogDone done) {
  if (!impl_->ensure_gtk()) {
    done(std::nullopt);
    return;
  }
  GtkFileChooserNative* chooser = file_chooser(options);
  auto* pending = new FileDialogDone(std::move(done));
  g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                     std::unique_ptr<FileDialogDone> finish(static_cast<FileDialogDone*>(data));
                     std::optional<std::vector<std::string>> paths;
                     if (response == GTK_RESPONSE_ACCEPT) paths = chosen_paths(GTK_FILE_CHOOSER_NATIVE(dialog));
                     (*finish)(std::move(paths));
                     g_object_unref(dialog);
                   }),
                   pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

bool GtkPlatform::notifications_permitted() {
  if (!impl_->notify_ready) impl_->notify_ready = notify_init(impl_->options.config.product_name.c_str());
  return impl_->notify_ready;
}

namespace {

// A notification service that hangs would otherwise hold the call for D-Bus's default of 25 s.
constexpr int kNoticeLimitMs = 5000;

struct PendingNotice {
  Notification notification;
  std::string app_name;
  std::string icon;
  NotificationDone done;
};

void notice_answered(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingNotice> pending(static_cast<PendingNotice*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply) {
    g_variant_unref(reply);
    pending->done(DesktopOutcome());
    return;
  }
  // The kind word leads: a service that did not answer in time is not one that refused.
  std::string text = "Failed";
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY)) {
    text = "Timeout";
  } else if (error && (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR)) {
    text = "Unavailable";  // no notification service on the bus is the common case
  }
  if (error && error->message) text += std::string(" (") + error->message + ")";
  if (error) g_error_free(error);
  pending->done(qc::fail(text));
}

void notice_bus_ready(GObject*, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<PendingNotice*>(data);
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (!bus) {
    std::string text = "Unavailable (no session bus";
    if (error && error->message) text += std::string(": ") + error->message;
    if (error) g_error_free(error);
    pending->done(qc::fail(text + ")"));
    delete pending;
    return;
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  if (!pending->icon.empty())
    g_variant_builder_add(&hints, "{sv}", "image-path", g_variant_new_string(pending->icon.c_str()));
  GVariant* args =
      g_variant_new("(susssasa{sv}i)", pending->app_name.c_str(), 0u, pending->icon.c_str(),
                    pending->notification.title.c_str(), pending->notification.body.c_str(), nullptr, &hints, -1);
  g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                         "org.freedesktop.Notifications", "Notify", args, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
                         kNoticeLimitMs, nullptr, notice_answered, pending);
  g_object_unref(bus);
}

}  // namespace

void GtkPlatform::show_notification(const Notification& notification, NotificationDone done) {
  // Every step is asynchronous: the interface thread never waits for the bus or the service.
  const auto dir = impl_->tray_icon_dir();
  std::string icon;
  if (dir) icon = (std::filesystem::path(*dir) / (impl_->options.config.package_name + ".svg")).string();
  auto* pending = new PendingNotice{notification, impl_->options.config.product_name, icon, std::move(done)};
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, notice_bus_ready, pending);
}

namespace {

// A local file goes to the desktop's handler of the type its name says (the .fdx glob, for a
// script). GIO's own choice for a file reads its first bytes, so a script holding HTML would go
// to the browser and one starting with "#!" to the shell-script handler.
bool open_file_by_name(GFile* file) {
  char* name = g_file_get_basename(file);
  gboolean uncertain = FALSE;
  char* type = name ? g_content_type_guess(name, nullptr, 0, &uncertain) : nullptr;
  g_free(name);
  // A name no type claims is a guess from nothing (GIO answers text/plain for it): no handler.
  GAppInfo* handler =
      type && !uncertain && !g_content_type_is_unknown(type) ? g_app_info_get_default_for_type(type, FALSE) : nullptr;
  g_free(type);
  if (!handler) return false;
  GList* files = g_list_append(nullptr, file);
  GError* error = nullptr;
  const bool ok = g_app_info_launch(handler, files, nullptr, &error);
  if (error) g_error_free(error);
  g_list_free(files);
  g_object_unref(handler);
  return ok;
}

}  // namespace

bool GtkPlatform::shell_open(const std::string& uri) {
  // The system's handler for the URI, started directly: no shell ever sees the text.
  if (g_str_has_prefix(uri.c_str(), "file:")) {
    GFile* file = g_file_new_for_uri(uri.c_str());
    const bool ok = open_file_by_name(file);
    g_object_unref(file);
    return ok;
  }
  GError* error = nullptr;
  const bool ok = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error);
  if (error) g_error_free(error);
  return ok;
}

}  // namespace qc::platform::gtk
