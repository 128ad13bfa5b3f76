#include "platform/gtk/gtk_platform.h"

#include <libsoup/soup.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>
#include <thread>

#include "common/panic.h"
#include "platform/app_data.h"
#include "platform/deep_link.h"
#include "platform/framework_commands.h"
#include "platform/gtk/assets.h"
#include "platform/gtk/display_lost.h"
#include "platform/gtk/embedded.h"
#include "platform/gtk/exit_signals.h"
#include "platform/gtk/impl.h"
#include "platform/shell_scope.h"

namespace qc::platform::gtk {
namespace {

std::string self_executable() {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<std::size_t>(n));
}

// The channel's envelope around the answer's text, which is not written a second time here.
std::string wire(const Answer& answer) {
  const std::string text = answer_text(answer);
  std::string out = answer.ok ? "{\"ok\":true,\"value\":" : "{\"ok\":false,\"error\":";
  out.reserve(out.size() + text.size() + 1);
  out += text;
  out += '}';
  return out;
}

struct Origin {
  std::string scheme, host;
  int port = -1;
  bool userinfo = false;
};

std::optional<Origin> origin_of(const char* uri) {
  if (!uri) return std::nullopt;
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return std::nullopt;
  Origin o;
  o.scheme = g_uri_get_scheme(parsed) ? g_uri_get_scheme(parsed) : "";
  o.host = g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "";
  o.port = g_uri_get_port(parsed);
  o.userinfo = g_uri_get_userinfo(parsed) != nullptr;
  g_uri_unref(parsed);
  return o;
}

struct Task {
  std::function<void()> fn;
};

gboolean run_task(gpointer data) {
  auto* task = static_cast<Task*>(data);
  // As on the headless backend: what escapes a task reaches the panic hook and ends that task only.
  run_guarded(task->fn);
  return G_SOURCE_REMOVE;
}

void free_task(gpointer data) { delete static_cast<Task*>(data); }

// Every answer of the asset server carries the production policy, a missing page included: WebKit's
// own error page would be a document of our origin that the policy does not cover.
void finish_asset(WebKitURISchemeRequest* request, const std::string& csp, int status, const char* reason,
                  const std::string& mime, const void* data, gsize size) {
  GBytes* bytes = g_bytes_new(data, size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  std::string type = mime;
  if (type.rfind("text/", 0) == 0 || type == "image/svg+xml" || type == "application/json") type += "; charset=utf-8";
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// The asset server: our embedded pages, each with the production policy as a response header.
void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<GtkPlatform::Impl*>(data);
  const auto origin = origin_of(webkit_uri_scheme_request_get_uri(request));
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<LoadedAsset> asset;
  if (origin && origin->host == impl->options.config.asset_host && origin->port == -1 && !origin->userinfo) {
    asset = load_asset(path ? path : "/");
  }
  const std::string& csp = impl->options.config.csp;
  if (!asset) {
    static constexpr char kNotFound[] = "not found\n";
    finish_asset(request, csp, 404, "Not Found", "text/plain", kNotFound, sizeof kNotFound - 1);
    return;
  }
  finish_asset(request, csp, 200, "OK", asset->mime, asset->bytes.data(), asset->bytes.size());
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  auto* window = static_cast<Window*>(data);
  window->impl->receive(*window, message, reply);
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  auto* window = static_cast<Window*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;  // responses: the default handling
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

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* window = static_cast<Window*>(data);
  // A new page starts with no subscriptions. Whose page it is changes only here: the view's URI
  // names the next page as soon as a load of it is asked for, while the old document still runs
  // and posts messages until the new one commits.
  window->listeners.clear();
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
  impl->windows.erase(label);  // frees `window`
  if (impl->window_handler) {
    impl->window_handler(label, WindowEvent{WindowEventKind::Destroyed});
  } else if (label == "main") {
    // Nothing keeps the program in the tray yet: closing the main window must not leave a
    // process behind that the user cannot reach.
    impl->self.exit(0);
  }
}

GtkWidget* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  auto* impl = static_cast<GtkPlatform::Impl*>(data);
  Window* main = impl->find("main");
  return main ? GTK_WIDGET(main->view) : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* impl = static_cast<GtkPlatform::Impl*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, impl->options.config.product_name.c_str());
  unsigned major = 0, minor = 0, micro = 0;
  std::sscanf(impl->options.config.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, static_cast<guint64>(major), static_cast<guint64>(minor),
                                      static_cast<guint64>(micro));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), impl);
}

// Waits, at most `limit`, until every child has ended, and reaps each. The web processes end
// once their connections close, which the main context finishes when it runs.
void reap_children(std::chrono::milliseconds limit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (true) {
    int status = 0;
    const pid_t pid = waitpid(-1, &status, WNOHANG);
    if (pid > 0) continue;
    if (pid < 0 && errno != EINTR) return;  // no child left
    if (std::chrono::steady_clock::now() >= give_up) return;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(10000);
  }
}

}  // namespace

GtkOptions embedded_options(std::vector<std::string> argv) {
  auto text = [](const std::string& name) {
    const char* t = embedded_text(name);
    if (!t) throw std::runtime_error("embedded configuration lacks " + name);
    return Json::parse(t);
  };
  GtkOptions o{parse_app_config(text("app.json")), AccessRules{}, std::move(argv), false};
  std::vector<Json> caps;
  for (const auto& id : o.config.capabilities) caps.push_back(text("capabilities/" + id + ".json"));
  o.rules = AccessRules::resolve(text("permissions.json"), caps);
  for (std::size_t i = 1; i < o.argv.size(); ++i) {
    if (o.argv[i] == "--automation") o.automation = true;
  }
  return o;
}

GtkOptions load_embedded_options(std::vector<std::string> argv) {
  struct Job {
    std::vector<std::string> argv;
    std::optional<GtkOptions> options;
    std::string error;
  } job{std::move(argv), std::nullopt, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t thread;
  const int started = pthread_create(
      &thread, &attr,
      [](void* data) -> void* {
        auto* j = static_cast<Job*>(data);
        try {
          j->options = embedded_options(j->argv);
        } catch (const std::exception& e) {
          j->error = e.what();
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (started != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    std::exit(1);
  }
  pthread_join(thread, nullptr);
  if (!job.options) {
    std::fprintf(stderr, "quenbrix-companion: the generated application context failed during creation: %s\n",
                 job.error.c_str());
    std::exit(101);
  }
  return std::move(*job.options);
}

GtkPlatform::Impl::Impl(GtkPlatform& s, GtkOptions o) : self(s), options(std::move(o)) {
  entry_names = {options.config.package_name + ".desktop", options.config.product_name, self_executable(), {}};
  deep_links = deep_links_of_launch(options.argv, options.config.deep_link_schemes);
  ui_thread = std::this_thread::get_id();
  register_framework_commands();
}

bool GtkPlatform::Impl::ensure_gtk() {
  if (!gtk_ready) {
    // Placing a window and reading its place back needs X11 (under Wayland the program runs in
    // XWayland); monitor names are then the RandR output names.
    gdk_set_allowed_backends("x11");
    gtk_ready = gtk_init_check(nullptr, nullptr);
  }
  return gtk_ready;
}

WebKitWebContext* GtkPlatform::Impl::ensure_context() {
  if (context) return context;
  // The web view's storage (the interface's local storage) lives in the app data folder.
  const auto data = self.app_data_dir();
  WebKitWebsiteDataManager* manager = nullptr;
  if (data) {
    const std::string base = (*data / "webview").string();
    const std::string cache = (*data / "webview-cache").string();
    // Made before WebKit makes them with modes of its own; the window exists before the setup
    // hook closes the data folder.
    (void)make_private_dir(*data);
    (void)make_private_dir(base);
    (void)make_private_dir(cache);
    manager = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory",
                                              cache.c_str(), nullptr);
  } else {
    manager = webkit_website_data_manager_new_ephemeral();
  }
  context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  const char* scheme = options.config.asset_scheme.c_str();
  webkit_web_context_register_uri_scheme(context, scheme, serve_asset, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  if (options.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), this);
  }
  return context;
}

void GtkPlatform::Impl::close_web() {
  for (auto& [label, w] : windows) {
    // Torn down for good: no close or destroy handling of the program runs any more.
    g_signal_handlers_disconnect_by_data(w->window, w.get());
    g_signal_handlers_disconnect_by_data(w->view, w.get());
    g_signal_handlers_disconnect_by_data(w->content, w.get());
    gtk_widget_destroy(w->window);
    g_object_unref(w->content);
  }
  windows.clear();
  if (context) {
    g_object_unref(context);
    context = nullptr;
  }
}

Window* GtkPlatform::Impl::find(const std::string& label) const {
  auto it = windows.find(label);
  return it == windows.end() ? nullptr : it->second.get();
}

bool GtkPlatform::Impl::uri_is_ours(const char* uri) const {
  const auto o = origin_of(uri);
  return o && o->scheme == options.config.asset_scheme && o->host == options.config.asset_host && o->port == -1 &&
         !o->userinfo;
}

bool GtkPlatform::Impl::navigation_allowed(const std::string& uri) const {
  const auto o = origin_of(uri.c_str());
  if (!o) return false;
  if (o->scheme == options.config.asset_scheme) return o->host == options.config.asset_host && o->port == -1 && !o->userinfo;
  if (options.automation) {
    if (uri == "about:blank") return true;
    return o->scheme == "http" && (o->host == "127.0.0.1" || o->host == "localhost");
  }
  return false;
}

void GtkPlatform::Impl::receive(Window& window, JSCValue* message, WebKitScriptMessageReply* reply) {
  mark_started();  // what waited for the first command runs once this one is through
  const Responder respond = make_responder(*this, reply, jsc_value_get_context(message));
  BoundedJson call;
  std::string name;
  try {
    std::unique_ptr<char, decltype(&g_free)> text(jsc_value_to_string(message), &g_free);
    call = parse_json_bounded(text ? text.get() : "");
    name = call.value.at("cmd").get<std::string>();
  } catch (const std::exception&) {
    respond(Answer::failure("invalid command message"));
    return;
  }
  // Name and caller first: a refused call never has its arguments looked at. The label is the
  // window's own; the page only decides what it asks for.
  if (!options.rules.allows(name, window.label, window.page_is_ours)) {
    respond(Answer::failure(acl_refusal(name)));
    return;
  }
  if (call.too_deep) {
    respond(Answer::failure(std::string("invalid command message: ") + kJsonTooDeep));
    return;
  }
  Json args = Json::object();
  if (auto it = call.value.find("args"); it != call.value.end() && !it->is_null()) args = std::move(*it);
  if (name.rfind("plugin:", 0) == 0) {
    if (run_shared_framework_command(self, options.config, name, args, respond)) return;
    auto it = framework.find(name);
    if (it == framework.end()) {
      respond(Answer::failure(command_not_found(name)));
      return;
    }
    try {
      it->second(window, args, respond);
    } catch (const std::exception& e) {
      respond(Answer::failure(e.what()));
    }
    return;
  }
  if (!command_handler) {
    respond(Answer::failure(command_not_found(name)));
    return;
  }
  bool handled = false;
  try {
    handled = command_handler(CommandRequest{name, std::move(args), false, window.label, respond});
  } catch (const std::exception& e) {
    respond(Answer::failure(e.what()));
    return;
  }
  if (!handled) respond(Answer::failure(command_not_found(name)));
}

Responder make_responder(GtkPlatform::Impl& impl, WebKitScriptMessageReply* reply, JSCContext* context) {
  struct State {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    std::atomic<bool> answered{false};
    ~State() {
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    }
  };
  auto state = std::make_shared<State>();
  state->reply = webkit_script_message_reply_ref(reply);
  state->context = JSC_CONTEXT(g_object_ref(context));
  auto* platform = &impl.self;
  return [state, platform](Answer answer) {
    if (state->answered.exchange(true)) return;  // one answer per request
    auto send = [state, answer = std::move(answer)] {
      JSCValue* value = jsc_value_new_string(state->context, wire(answer).c_str());
      webkit_script_message_reply_return_value(state->reply, value);
      g_object_unref(value);
    };
    if (platform->on_ui_thread()) {
      send();
    } else {
      platform->post_to_ui(std::move(send));
    }
  };
}

void GtkPlatform::Impl::deliver(Window& window, const std::string& event, const Json& payload) {
  const std::string data = payload.dump(-1, ' ', true, Json::error_handler_t::replace);
  for (const auto& l : window.listeners) {
    if (l.event != event) continue;
    const std::string script =
        "window.__QC__&&window.__QC__.onEvent(" + std::to_string(l.id) + "," + data + ")";
    webkit_web_view_evaluate_javascript(window.view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }
}

void GtkPlatform::Impl::send_channel(const std::string& label, std::uint64_t channel, std::uint64_t index,
                                     const Json& message, bool end) {
  Window* w = find(label);
  if (!w) return;
  const std::string script = "window.__QC__&&window.__QC__.onChannel(" + std::to_string(channel) + "," +
                             std::to_string(index) + "," + message.dump(-1, ' ', true, Json::error_handler_t::replace) +
                             "," + (end ? "true" : "false") + ")";
  webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void GtkPlatform::Impl::run_after_start(std::function<void()> task) {
  if (started) {
    self.post_to_ui(std::move(task));
    return;
  }
  after_start.push_back(std::move(task));
}

void GtkPlatform::Impl::mark_started() {
  if (started) return;
  started = true;
  if (start_fallback != 0) g_source_remove(start_fallback);
  start_fallback = 0;
  // Below every pending event and answer: the command that marked the start goes out first.
  for (auto& task : after_start) {
    g_idle_add_full(G_PRIORITY_LOW, run_task, new Task{std::move(task)}, free_task);
  }
  after_start.clear();
}

GtkPlatform::GtkPlatform(GtkOptions options) : impl_(std::make_unique<Impl>(*this, std::move(options))) {}

GtkPlatform::~GtkPlatform() = default;

int GtkPlatform::run(std::function<void()> on_ready) {
  impl_->ui_thread = std::this_thread::get_id();
  if (!impl_->ensure_gtk()) {
    std::fprintf(stderr, "quenbrix-companion: cannot open a display (run under xvfb-run -a without one)\n");
    return 1;
  }
  on_display_lost([impl = impl_.get()] {
    if (auto handler = std::move(impl->exit_handler)) handler();
    if (impl->single_instance) impl->single_instance->release();
  });
  // GIO reads every application entry of the system to register the link handler: on a thread of
  // its own, off the path to the window and the first command.
  try {
    std::thread([names = impl_->entry_names, scheme = impl_->options.config.deep_link_schemes.front()] {
      run_guarded([&] { (void)register_scheme_handler(names, scheme); });
    }).detach();
  } catch (const std::system_error&) {
    (void)register_scheme_handler(impl_->entry_names, impl_->options.config.deep_link_schemes.front());
  }
  // The configured window exists before the setup hook runs.
  if (!has_window(impl_->options.config.main_window.label)) create_window(impl_->options.config.main_window);
  if (on_ready) post_to_ui(std::move(on_ready));
  // A page that never calls still gets its tray.
  impl_->start_fallback = g_timeout_add(
      2000,
      [](gpointer data) -> gboolean {
        auto* impl = static_cast<Impl*>(data);
        impl->start_fallback = 0;
        impl->mark_started();
        return G_SOURCE_REMOVE;
      },
      impl_.get());
  {
    ExitSignals signals([this](int) { exit(0); });
    impl_->loop_running = true;
    gtk_main();
    impl_->loop_running = false;
  }
  if (auto handler = std::move(impl_->exit_handler)) handler();
  if (impl_->restart_requested) {
    // The web processes are our children: left running, they would end under the next image,
    // which does not know them, and stay behind as zombies.
    impl_->close_web();
    reap_children(std::chrono::seconds(5));
    // The new process must find the lock free, or it would hand itself back to us.
    if (impl_->single_instance) impl_->single_instance->release();
    std::vector<char*> argv;
    for (auto& a : impl_->options.argv) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string exe = impl_->entry_names.executable.empty() ? impl_->options.argv.at(0) : impl_->entry_names.executable;
    execv(exe.c_str(), argv.data());
    std::fprintf(stderr, "quenbrix-companion: restart failed: %s\n", std::strerror(errno));
    // An installed update that cannot start: the build it replaced goes back and starts instead.
    if (impl_->updater && impl_->updater->restore_previous_build()) {
      execv(exe.c_str(), argv.data());
      std::fprintf(stderr, "quenbrix-companion: restart failed: %s\n", std::strerror(errno));
    }
  }
  return impl_->exit_code;
}

void GtkPlatform::post_to_ui(std::function<void()> task) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new Task{std::move(task)}, free_task);
}

bool GtkPlatform::on_ui_thread() const { return std::this_thread::get_id() == impl_->ui_thread; }

void GtkPlatform::exit(int code) {
  auto stop = [this, code] {
    impl_->exit_code = code;
    if (impl_->loop_running) gtk_main_quit();
  };
  if (on_ui_thread()) {
    stop();
  } else {
    post_to_ui(stop);
  }
}

void GtkPlatform::restart() {
  impl_->restart_requested = true;
  exit(0);
}

void GtkPlatform::run_after_start(std::function<void()> task) { impl_->run_after_start(std::move(task)); }

void GtkPlatform::set_exit_handler(std::function<void()> handler) { impl_->exit_handler = std::move(handler); }

void GtkPlatform::set_command_handler(CommandHandler handler) { impl_->command_handler = std::move(handler); }

void GtkPlatform::emit_all(const std::string& event, const Json& payload) {
  auto send = [this, event, payload] {
    for (auto& [label, w] : impl_->windows) impl_->deliver(*w, event, payload);
  };
  if (on_ui_thread()) {
    send();
  } else {
    post_to_ui(send);
  }
}

void GtkPlatform::emit_to(const std::string& window, const std::string& event, const Json& payload) {
  auto send = [this, window, event, payload] {
    if (Window* w = impl_->find(window)) impl_->deliver(*w, event, payload);
  };
  if (on_ui_thread()) {
    send();
  } else {
    post_to_ui(send);
  }
}

namespace {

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
  webkit_user_content_manager_register_script_message_handler_with_reply(w->content, "qc", nullptr);
  g_signal_connect(w->content, "script-message-with-reply-received::qc", G_CALLBACK(on_script_message), w.get());
  if (!impl_->options.startup_script.empty()) {
    const std::string ours = impl_->options.config.asset_origin() + "/*";
    const char* allow[] = {ours.c_str(), nullptr};
    WebKitUserScript* script = webkit_user_script_new(impl_->options.startup_script.c_str(),
                                                      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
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
  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl_->ensure_context(),
                                         "user-content-manager", w->content, "settings", settings,
                                         "is-controlled-by-automation", impl_->options.automation ? TRUE : FALSE,
                                         nullptr));
  g_object_unref(settings);
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), w.get());
  g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), w.get());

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
  const std::string url = impl_->options.config.page_url(desc.url);
  webkit_web_view_load_uri(w->view, url.c_str());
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

std::optional<std::filesystem::path> GtkPlatform::app_data_dir() const { return resolve_app_data_dir(); }

namespace {

// A launch from a browser has no terminal: where a display is there, the user sees why nothing
// opened.
void show_launch_failure(const std::string& text) {
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) return;
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s",
                                             "Quenbrix Companion is already running but does not answer");
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "Quenbrix Companion did not start");
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
}

}  // namespace

InstanceRole GtkPlatform::acquire_single_instance(const std::vector<std::string>& args, SecondInstanceHandler handler) {
  // The lock lives in the data folder, so every launch on one store meets it, whatever its
  // runtime folder.
  std::optional<std::filesystem::path> lock_folder = app_data_dir();
  if (lock_folder && make_private_dir(*lock_folder)) lock_folder.reset();
  impl_->single_instance =
      std::make_unique<SingleInstance>(impl_->options.config.identifier, std::nullopt, InstanceLimits{}, lock_folder);
  char cwd[PATH_MAX];
  Launch launch{args, getcwd(cwd, sizeof cwd) ? cwd : ""};
  const auto outcome = impl_->single_instance->acquire(launch, [handler](Launch l) {
    if (handler) handler(l.args, l.cwd);
  });
  switch (outcome) {
    case SingleInstance::Outcome::First:
      return InstanceRole::First;
    case SingleInstance::Outcome::Alone:
      std::fprintf(stderr, "quenbrix-companion: no instance lock could be taken (%s); running on its own\n",
                   impl_->single_instance->reason().c_str());
      return InstanceRole::Alone;
    case SingleInstance::Outcome::Forwarded:
      return InstanceRole::Forwarded;
    case SingleInstance::Outcome::Unreachable:
      std::fprintf(stderr, "quenbrix-companion: %s\n", impl_->single_instance->reason().c_str());
      show_launch_failure("The running instance did not take this launch (" + impl_->single_instance->reason() +
                          "). Quit it from its tray menu, or end it, and try again.");
      return InstanceRole::Unreachable;
  }
  return InstanceRole::Unreachable;
}

std::vector<std::string> GtkPlatform::current_deep_links() const { return impl_->deep_links; }

bool GtkPlatform::open_deep_link_args(const std::vector<std::string>& args) {
  const auto link = deep_link_of_second_launch(args, impl_->options.config.deep_link_schemes);
  if (!link) return false;
  impl_->deep_links = {*link};
  // The link carries a sign-in code: only the main window hears of it.
  emit_to("main", "deep-link://new-url", Json::array({*link}));
  return true;
}

bool GtkPlatform::autostart_enabled() const { return gtk::autostart_enabled(impl_->entry_names); }

bool GtkPlatform::set_autostart(bool enabled) { return gtk::set_autostart(impl_->entry_names, enabled); }

void GtkPlatform::set_updater(std::shared_ptr<UpdaterExtension> updater) { impl_->updater = std::move(updater); }

}  // namespace qc::platform::gtk
