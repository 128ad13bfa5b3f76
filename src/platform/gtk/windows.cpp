// Windows by label: each a GTK window holding one web view of our pages, its events reported to
// the program, and the monitors they are placed on.
#include <cstdio>
#include <string>
#include <string_view>

#include "common/log.h"
#include "platform/gtk/impl.h"
#include "platform/shell_scope.h"

namespace qc::platform::gtk {
namespace {

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* window = static_cast<Window*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // The navigation decision does not say which frame it is for; the response does. No page is
    // ever shown inside a frame: a copy of ours there would run whole beside the real one (the
    // web view does not apply frame-ancestors to our scheme), and nothing else belongs there.
    if (webkit_response_policy_decision_is_main_frame_main_resource(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
      return FALSE;  // the default handling
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string target = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && window->impl->navigation_allowed(target)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Never another origin inside the web view, and never a second web view: the link is offered to
  // the system instead, within the shell-open scope.
  webkit_policy_decision_ignore(decision);
  if (shell_scope_allows(target, window->impl->options.config.shell_hosts)) window->impl->self.shell_open(target);
  return TRUE;
}

// A page that fails to load, or whose web process dies, is loaded again a few times, each later
// than the one before: the first load of a freshly started build can meet a network process not
// ready for it yet, and a page that is never loaded again leaves the writer an empty window.
constexpr int kPageReloads = 3;

void cancel_reload(Window& window) {
  if (window.reload_source) g_source_remove(window.reload_source);
  window.reload_source = 0;
}

// Answers whether a reload was scheduled; the failure is logged either way.
bool reload_page(Window& window, const std::string& uri, const std::string& why) {
  const bool again = window.reloads < kPageReloads && !uri.empty();
  const std::string message = "event=page.reload window=" + window.label + " reason=" + why +
                              " attempt=" + std::to_string(window.reloads + 1) + (again ? "" : " gave_up=true");
  std::fprintf(stderr, "quenbrix-companion: %s\n", message.c_str());
  if (log_enabled(LogLevel::Warn)) log_record(LogLevel::Warn, "quenbrix_companion::webview", message);
  if (!again) return false;
  window.reloads += 1;
  cancel_reload(window);
  struct Reload {
    Window* window;
    std::string uri;
  };
  window.reload_source = g_timeout_add_full(
      G_PRIORITY_DEFAULT, 250u * static_cast<guint>(window.reloads),
      +[](gpointer data) -> gboolean {
        auto* r = static_cast<Reload*>(data);
        r->window->reload_source = 0;
        webkit_web_view_load_uri(r->window->view, r->uri.c_str());
        return G_SOURCE_REMOVE;
      },
      new Reload{&window, uri}, +[](gpointer data) { delete static_cast<Reload*>(data); });
  return true;
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
  auto* window = static_cast<Window*>(data);
  // A load that another replaced, or that the policy stopped, is no failure of the page.
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
    return FALSE;
  }
  if (!window->impl->uri_is_ours(uri)) return FALSE;
  window->load_failed = true;
  // Handled when loaded again: no error page in between.
  return reload_page(*window, uri ? uri : "", std::string("load_failed:") + (error ? error->message : "")) ? TRUE
                                                                                                           : FALSE;
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* window = static_cast<Window*>(data);
  // Only the program ends web processes on purpose, when it tears its windows down.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  const char* uri = webkit_web_view_get_uri(view);
  const std::string page = uri && window->impl->uri_is_ours(uri) ? uri : window->page;
  reload_page(*window, page,
              reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "web_process_memory" : "web_process_crashed");
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* window = static_cast<Window*>(data);
  if (event == WEBKIT_LOAD_STARTED) window->load_failed = false;
  if (event == WEBKIT_LOAD_FINISHED && !window->load_failed) window->reloads = 0;
  if (event != WEBKIT_LOAD_COMMITTED) return;
  // A new page starts with no subscriptions. Whose page it is changes only here: the view's URI
  // names the next page as soon as a load of it is asked for, while the old document still runs
  // and posts messages until the new one commits.
  window->impl->channel.forget_listeners(window->label);
  window->page_is_ours = window->impl->uri_is_ours(webkit_web_view_get_uri(view));
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* window = static_cast<Window*>(data);
  auto& handler = window->impl->window_handler;
  const bool prevented = handler && handler(window->label, WindowEvent{WindowEventKind::CloseRequested});
  // A window that is not closable stays, whoever asks (a window manager's menu or key).
  return prevented || !window->closable ? TRUE : FALSE;
}

gboolean on_configure(GtkWidget*, GdkEventConfigure* e, gpointer data) {
  auto* window = static_cast<Window*>(data);
  // The first configure places the window where it was built; only a later change of place is a
  // move (a saved place must not be written back when nobody moved the window).
  const auto place = std::make_pair(e->x, e->y);
  const bool moved = window->placed && *window->placed != place;
  window->placed = place;
  if (auto& handler = window->impl->window_handler) {
    if (moved) handler(window->label, WindowEvent{WindowEventKind::Moved, e->x, e->y, e->width, e->height});
    handler(window->label, WindowEvent{WindowEventKind::Resized, e->x, e->y, e->width, e->height});
  }
  return FALSE;
}

// A window that may not be minimized comes straight back when a window manager's key or menu
// minimizes it anyway: it has no way back otherwise (it is out of the taskbar).
gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* e, gpointer) {
  if ((e->changed_mask & GDK_WINDOW_STATE_ICONIFIED) && (e->new_window_state & GDK_WINDOW_STATE_ICONIFIED)) {
    gtk_window_deiconify(GTK_WINDOW(widget));
  }
  return FALSE;
}

gboolean on_focus(GtkWidget*, GdkEventFocus* e, gpointer data) {
  auto* window = static_cast<Window*>(data);
  if (auto& handler = window->impl->window_handler) {
    WindowEvent ev{WindowEventKind::Focused};
    ev.focused = e->in != 0;
    handler(window->label, ev);
  }
  return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* window = static_cast<Window*>(data);
  auto* impl = window->impl;
  const std::string label = window->label;
  g_signal_handlers_disconnect_by_data(window->content, window);
  g_object_unref(window->content);
  cancel_reload(*window);
  impl->windows.erase(label);  // frees `window`
  impl->channel.forget_listeners(label);
  if (impl->window_handler) {
    impl->window_handler(label, WindowEvent{WindowEventKind::Destroyed});
  } else if (label == "main") {
    // Nothing keeps the program in the tray yet: closing the main window must not leave a
    // process behind that the user cannot reach.
    impl->self.exit(0);
  }
}

// The main window's page schedules the checks, and closing the window only hides it: WebKit would
// otherwise stretch the timers of a page nobody sees (to a second at first, then further) and
// suspend its web process, so a check due 2 s after a save would run whenever the writer next
// looked.
void keep_timers_while_hidden(WebKitSettings* settings) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  const gsize count = webkit_feature_list_get_length(features);
  for (gsize i = 0; i < count; ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    const std::string_view id = webkit_feature_get_identifier(feature);
    if (id == "HiddenPageDOMTimerThrottling" || id == "HiddenPageDOMTimerThrottlingAutoIncreases" ||
        id == "PageVisibilityBasedProcessSuppression") {
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
  }
  webkit_feature_list_unref(features);
}

}  // namespace

bool GtkPlatform::create_window(const WindowSpec& desc) {
  if (!impl_->ensure_gtk() || impl_->find(desc.label)) return false;
  auto w = std::make_unique<Window>();
  w->impl = impl_.get();
  w->label = desc.label;
  w->closable = desc.closable;
  w->content = webkit_user_content_manager_new();
  add_command_bridge(w->content);
  g_signal_connect(w->content, "script-message-with-reply-received::qc", G_CALLBACK(on_script_message), w.get());
  if (!impl_->options.startup_script.empty()) {
    const std::string ours = impl_->options.config.asset_origin() + "/*";
    const char* allow[] = {ours.c_str(), nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(impl_->options.startup_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, allow, nullptr);
    webkit_user_content_manager_add_script(w->content, script);
    webkit_user_script_unref(script);
  }

#ifdef NDEBUG
  const gboolean developer = FALSE;  // no inspector in a release build
#else
  const gboolean developer = TRUE;
#endif
  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-developer-extras", developer, "enable-write-console-messages-to-stdout", FALSE,
      "allow-file-access-from-file-urls", FALSE, "allow-universal-access-from-file-urls", FALSE,
      "javascript-can-open-windows-automatically", FALSE, nullptr);
  keep_timers_while_hidden(settings);
#ifdef QC_E2E_AUTOMATION
  w->view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", impl_->ensure_context(), "user-content-manager", w->content, "settings",
      settings, "is-controlled-by-automation", impl_->options.automation ? TRUE : FALSE, nullptr));
#else
  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl_->ensure_context(),
                                         "user-content-manager", w->content, "settings", settings, nullptr));
#endif
  g_object_unref(settings);
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), w.get());
  g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), w.get());
  g_signal_connect(w->view, "load-failed", G_CALLBACK(on_load_failed), w.get());
  g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), w.get());

  w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(w->window);
  gtk_window_set_title(win, desc.title.c_str());
  gtk_window_set_default_size(win, desc.width, desc.height);
  if (desc.min_width || desc.min_height) {
    GdkGeometry geometry{};
    geometry.min_width = desc.min_width.value_or(0);
    geometry.min_height = desc.min_height.value_or(0);
    gtk_window_set_geometry_hints(win, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  if (desc.x && desc.y) gtk_window_move(win, *desc.x, *desc.y);
  gtk_window_set_resizable(win, desc.resizable);
  // A window without resizing takes its content's size: the web view is given the inner size, or
  // it would ask for its own default height.
  if (!desc.resizable) gtk_widget_set_size_request(GTK_WIDGET(w->view), desc.width, desc.height);
  gtk_window_set_decorated(win, desc.decorations);
  gtk_window_set_keep_above(win, desc.always_on_top);
  gtk_window_set_skip_taskbar_hint(win, desc.skip_taskbar);
  gtk_window_set_skip_pager_hint(win, desc.skip_taskbar);
  gtk_window_set_accept_focus(win, desc.focusable);
  gtk_window_set_focus_on_map(win, desc.focus && desc.focusable);
  gtk_window_set_deletable(win, desc.closable);
  // GTK has no switch for the minimize and maximize buttons: a utility window gets neither from
  // the window manager, and a fixed size rules out maximizing.
  if (desc.utility) gtk_window_set_type_hint(win, GDK_WINDOW_TYPE_HINT_UTILITY);
  if (desc.all_workspaces) gtk_window_stick(win);
  gtk_window_set_role(win, desc.label.c_str());
  gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
  g_signal_connect(w->window, "delete-event", G_CALLBACK(on_delete), w.get());
  g_signal_connect(w->window, "configure-event", G_CALLBACK(on_configure), w.get());
  g_signal_connect(w->window, "focus-in-event", G_CALLBACK(on_focus), w.get());
  g_signal_connect(w->window, "focus-out-event", G_CALLBACK(on_focus), w.get());
  g_signal_connect(w->window, "destroy", G_CALLBACK(on_destroy), w.get());
  if (!desc.minimizable) g_signal_connect(w->window, "window-state-event", G_CALLBACK(on_window_state), nullptr);

  gtk_widget_show(GTK_WIDGET(w->view));
  if (desc.visible) gtk_widget_show(w->window);
  w->page = impl_->options.config.page_url(desc.url);
  webkit_web_view_load_uri(w->view, w->page.c_str());
  impl_->windows.emplace(desc.label, std::move(w));
  return true;
}

bool GtkPlatform::has_window(const std::string& label) const { return impl_->find(label) != nullptr; }

void GtkPlatform::show_window(const std::string& label) {
  if (Window* w = impl_->find(label)) gtk_widget_show(w->window);
}

void GtkPlatform::hide_window(const std::string& label) {
  if (Window* w = impl_->find(label)) gtk_widget_hide(w->window);
}

void GtkPlatform::focus_window(const std::string& label) {
  if (Window* w = impl_->find(label)) gtk_window_present_with_time(GTK_WINDOW(w->window), GDK_CURRENT_TIME);
}

void GtkPlatform::unminimize_window(const std::string& label) {
  if (Window* w = impl_->find(label)) gtk_window_deiconify(GTK_WINDOW(w->window));
}

void GtkPlatform::close_window(const std::string& label) {
  if (Window* w = impl_->find(label)) gtk_widget_destroy(w->window);
}

bool GtkPlatform::window_visible(const std::string& label) const {
  Window* w = impl_->find(label);
  return w && gtk_widget_get_visible(w->window);
}

void GtkPlatform::set_window_position(const std::string& label, int x, int y) {
  if (Window* w = impl_->find(label)) gtk_window_move(GTK_WINDOW(w->window), x, y);
}

std::optional<std::pair<int, int>> GtkPlatform::window_position(const std::string& label) const {
  Window* w = impl_->find(label);
  if (!w) return std::nullopt;
  int x = 0, y = 0;
  gtk_window_get_position(GTK_WINDOW(w->window), &x, &y);
  return std::make_pair(x, y);
}

void GtkPlatform::set_window_event_handler(WindowEventHandler handler) { impl_->window_handler = std::move(handler); }

namespace {

// GDK reports logical pixels; the seam speaks physical ones.
MonitorInfo monitor_info(GdkMonitor* m) {
  GdkRectangle r, work;
  gdk_monitor_get_geometry(m, &r);
  gdk_monitor_get_workarea(m, &work);
  const int s = gdk_monitor_get_scale_factor(m);
  const char* model = gdk_monitor_get_model(m);
  MonitorInfo info;
  info.name = model ? model : "";
  info.x = r.x * s;
  info.y = r.y * s;
  info.width = r.width * s;
  info.height = r.height * s;
  info.scale = static_cast<double>(s);
  info.work_x = work.x * s;
  info.work_y = work.y * s;
  info.work_width = work.width * s;
  info.work_height = work.height * s;
  info.primary = gdk_monitor_is_primary(m);
  return info;
}

}  // namespace

std::vector<MonitorInfo> GtkPlatform::monitors() const {
  std::vector<MonitorInfo> out;
  if (!impl_->ensure_gtk()) return out;
  GdkDisplay* display = gdk_display_get_default();
  for (int i = 0; display && i < gdk_display_get_n_monitors(display); ++i) {
    out.push_back(monitor_info(gdk_display_get_monitor(display, i)));
  }
  return out;
}

bool GtkPlatform::window_focused(const std::string& label) const {
  Window* w = impl_->find(label);
  return w && gtk_window_is_active(GTK_WINDOW(w->window));
}

std::optional<std::pair<int, int>> GtkPlatform::window_outer_position(const std::string& label) const {
  Window* w = impl_->find(label);
  GdkWindow* gdk = w ? gtk_widget_get_window(w->window) : nullptr;
  if (!gdk) return std::nullopt;
  GdkRectangle frame;
  gdk_window_get_frame_extents(gdk, &frame);
  const int s = gdk_window_get_scale_factor(gdk);
  return std::make_pair(frame.x * s, frame.y * s);
}

std::optional<MonitorInfo> GtkPlatform::window_monitor(const std::string& label) const {
  Window* w = impl_->find(label);
  GdkWindow* gdk = w ? gtk_widget_get_window(w->window) : nullptr;
  if (!gdk) return std::nullopt;
  GdkMonitor* m = gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk);
  if (!m) return std::nullopt;
  return monitor_info(m);
}

}  // namespace qc::platform::gtk
