// Tray, desktop notices, the Secret Service, native dialogs and shell open.
#include <libnotify/notify.h>

#include <fstream>
#include <system_error>

#include "platform/gtk/embedded.h"
#include "platform/gtk/impl.h"
#include "platform/secret_service.h"

namespace qc::platform::gtk {
namespace {

void item_activated(GtkMenuItem* item, gpointer data) {
  auto* impl = static_cast<GtkPlatform::Impl*>(data);
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "qc-id"));
  if (impl->on_tray_menu && id) impl->on_tray_menu(id);
}

void secondary_activate(AppIndicator*, gpointer data) {
  auto* impl = static_cast<GtkPlatform::Impl*>(data);
  if (impl->on_tray_click) impl->on_tray_click();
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
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(options.title.empty() ? nullptr : options.title.c_str(), nullptr, action, nullptr, nullptr);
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

// The tray icon is the application icon, written into the app data folder for the indicator.
std::optional<std::string> GtkPlatform::Impl::tray_icon_dir() {
  const char* svg = embedded_text("icon.svg");
  const auto data = self.app_data_dir();
  if (!svg || !data) return std::nullopt;
  const auto dir = *data / "icons";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  std::ofstream(dir / (options.config.package_name + ".svg"), std::ios::binary | std::ios::trunc) << svg;
  return dir.string();
}

bool GtkPlatform::create_tray(const TraySpec& desc, TrayMenuHandler on_menu, TrayClickHandler on_click) {
  if (!impl_->ensure_gtk()) return false;
  impl_->on_tray_menu = std::move(on_menu);
  impl_->on_tray_click = std::move(on_click);
  if (!impl_->indicator) {
    const auto dir = impl_->tray_icon_dir();
    const std::string& name = impl_->options.config.package_name;
    impl_->indicator = dir ? app_indicator_new_with_path(name.c_str(), name.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS, dir->c_str())
                           : app_indicator_new(name.c_str(), "application-x-executable", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!impl_->indicator) return false;
    g_signal_connect(impl_->indicator, "secondary-activate", G_CALLBACK(secondary_activate), impl_.get());
    app_indicator_set_status(impl_->indicator, APP_INDICATOR_STATUS_ACTIVE);
  }
  set_tray_menu(desc.menu);
  set_tray_tooltip(desc.tooltip);
  return true;
}

void GtkPlatform::set_tray_tooltip(const std::string& text) {
  if (impl_->indicator) app_indicator_set_title(impl_->indicator, text.c_str());
}

void GtkPlatform::set_tray_menu(const std::vector<TrayMenuItem>& menu) {
  if (!impl_->indicator) return;
  GtkWidget* built = build_menu(impl_.get(), menu);
  app_indicator_set_menu(impl_->indicator, GTK_MENU(built));
  if (impl_->tray_menu) gtk_widget_destroy(impl_->tray_menu);
  impl_->tray_menu = built;
}

std::optional<std::vector<std::string>> GtkPlatform::open_file_dialog(const FileDialogOptions& options) {
  if (!impl_->ensure_gtk()) return std::nullopt;
  GtkFileChooserNative* chooser = file_chooser(options);
  std::optional<std::vector<std::string>> out;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) out = chosen_paths(chooser);
  g_object_unref(chooser);
  return out;
}

// The page's "plugin:dialog|open": the chooser answers when the user closes it, without holding
// up the loop meanwhile.
void open_dialog_async(GtkPlatform::Impl& impl, const FileDialogOptions& options, bool multiple, Responder respond) {
  (void)impl;
  GtkFileChooserNative* chooser = file_chooser(options);
  struct Pending {
    Responder respond;
    bool multiple;
  };
  auto* pending = new Pending{std::move(respond), multiple};
  g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                     auto* p = static_cast<Pending*>(data);
                     Json answer = nullptr;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       const auto paths = chosen_paths(GTK_FILE_CHOOSER_NATIVE(dialog));
                       if (p->multiple) {
                         answer = paths;
                       } else if (!paths.empty()) {
                         answer = paths.front();
                       }
                     }
                     p->respond(Answer::success(answer));
                     delete p;
                     g_object_unref(dialog);
                   }),
                   pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

bool GtkPlatform::notifications_permitted() {
  if (!impl_->notify_ready) impl_->notify_ready = notify_init(impl_->options.config.product_name.c_str());
  return impl_->notify_ready;
}

bool GtkPlatform::show_notification(const Notification& notification) {
  if (!notifications_permitted()) return false;
  NotifyNotification* n = notify_notification_new(notification.title.c_str(), notification.body.c_str(), nullptr);
  notify_notification_set_app_name(n, impl_->options.config.product_name.c_str());
  GError* error = nullptr;
  const bool ok = notify_notification_show(n, &error);
  if (error) g_error_free(error);
  g_object_unref(n);
  return ok;
}

bool GtkPlatform::shell_open(const std::string& uri) {
  // The system's handler for the URI, started directly: no shell ever sees the text.
  GError* error = nullptr;
  const bool ok = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error);
  if (error) g_error_free(error);
  return ok;
}

CredentialResult GtkPlatform::credential_read(const std::string& service, const std::string& user) {
  return SecretServiceStore().read(service, user);
}

CredentialResult GtkPlatform::credential_write(const std::string& service, const std::string& user,
                                               const std::string& secret) {
  return SecretServiceStore().write(service, user, secret);
}

CredentialResult GtkPlatform::credential_delete(const std::string& service, const std::string& user) {
  return SecretServiceStore().remove(service, user);
}

}  // namespace qc::platform::gtk
