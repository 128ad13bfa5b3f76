#include "platform/gtk/gtk_platform.h"

#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "common/panic.h"
#include "env/guarded_write.h"
#include "platform/app_data.h"
#include "platform/deep_link.h"
#include "platform/gtk/display_lost.h"
#include "platform/gtk/embedded.h"
#include "platform/gtk/exit_signals.h"
#include "platform/gtk/impl.h"

namespace qc::platform::gtk {
namespace {

std::string self_executable() {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<std::size_t>(n));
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

#ifdef QC_E2E_AUTOMATION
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
#endif

// An end-to-end build's page reads the update manifest from a loopback release server whose
// certificate the test made: the web view accepts exactly that certificate for that host, and
// nothing else changes in how it checks certificates. A build for users names no certificate.
void allow_release_certificate(WebKitWebContext* context, const AppConfig& config) {
  if (config.release_certificate_file.empty()) return;
  GError* error = nullptr;
  GTlsCertificate* certificate = g_tls_certificate_new_from_file(config.release_certificate_file.c_str(), &error);
  if (!certificate) {
    std::fprintf(stderr, "quenbrix-companion: release certificate unreadable: %s\n", error ? error->message : "");
    if (error) g_error_free(error);
    return;
  }
  std::string host = host_of(config.release_endpoint);
  if (const auto colon = host.rfind(':'); colon != std::string::npos) host.resize(colon);
  webkit_web_context_allow_tls_certificate_for_host(context, certificate, host.c_str());
  g_object_unref(certificate);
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
  GtkOptions o{parse_app_config(text("app.json")), AccessRules{}, std::move(argv)};
  std::vector<Json> caps;
  for (const auto& id : o.config.capabilities) caps.push_back(text("capabilities/" + id + ".json"));
  o.rules = AccessRules::resolve(text("permissions.json"), caps);
#ifdef QC_E2E_AUTOMATION
  for (std::size_t i = 1; i < o.argv.size(); ++i) {
    if (o.argv[i] == "--automation") o.automation = true;
  }
#endif
  return o;
}

std::optional<std::string> refuse_test_switches(const std::vector<std::string>& argv) {
#ifndef QC_E2E_AUTOMATION
  // WebKit opens a remote inspector on these for any web view: another local user could then
  // drive ours. Only a test build may be driven.
  unsetenv("WEBKIT_INSPECTOR_SERVER");
  unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
  for (std::size_t i = 1; i < argv.size(); ++i) {
    if (argv[i] == "--automation") return "--automation is for test builds only; this build cannot be driven";
  }
#else
  (void)argv;
#endif
  return std::nullopt;
}

void rasterise_software_frames_inline() {
  // The pool costs more than it shares out on a window this small: a frame that moved anything (a
  // loader's step, a scroll bar fading out) took about 30 ms of CPU across eight threads, some 1.6
  // times what the drawing thread alone takes, and a scroll bar's fade is some 180 frames.
  setenv("LP_NUM_THREADS", "0", 0);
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

GtkPlatform::Impl::Impl(GtkPlatform& s, GtkOptions o)
    : self(s),
      options(std::move(o)),
      // Progress comes from the updater's threads; each message is posted in order.
      channel(s, [this](const std::string& label, std::uint64_t id, std::uint64_t n, const Json& message, bool end) {
        self.post_to_ui([this, label, id, n, message, end] { send_channel(label, id, n, message, end); });
      }) {
  entry_names = {options.config.package_name + ".desktop", options.config.product_name, self_executable(), {}};
  ui_thread = std::this_thread::get_id();
  channel.set_access_rule(
      [rules = options.rules](const std::string& command, const std::string& window, bool local_page) {
        return rules.allows(command, window, local_page);
      });
  channel.set_app_config(options.config);
  channel.set_deep_links(deep_links_of_launch(options.argv, options.config.deep_link_schemes));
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
    // Made before WebKit makes them with modes of its own; the window exists before the setup
    // hook closes the data folder. A link in place of either is never written through: the page
    // then keeps its storage for this run only.
    const PrivateFolder folder(*data);
    const PrivateFolder base(folder, "webview");
    const PrivateFolder cache(folder, "webview-cache");
    if (base.ok() && cache.ok()) {
      manager = webkit_website_data_manager_new("base-data-directory", base.path().c_str(), "base-cache-directory",
                                                cache.path().c_str(), nullptr);
    } else {
      std::fprintf(stderr,
                   "quenbrix-companion: the web view's storage folder is unusable (%s); it lasts this run only\n",
                   (base.ok() ? cache : base).error().message().c_str());
    }
  }
  if (!manager) manager = webkit_website_data_manager_new_ephemeral();
  context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  const char* scheme = options.config.asset_scheme.c_str();
  webkit_web_context_register_uri_scheme(context, scheme, serve_asset, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  allow_release_certificate(context, options.config);
#ifdef QC_E2E_AUTOMATION
  if (options.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), this);
  }
#endif
  return context;
}

void GtkPlatform::Impl::close_web() {
  for (auto& [label, w] : windows) {
    // Torn down for good: no close or destroy handling of the program runs any more.
    g_signal_handlers_disconnect_by_data(w->window, w.get());
    g_signal_handlers_disconnect_by_data(w->view, w.get());
    g_signal_handlers_disconnect_by_data(w->content, w.get());
    if (w->reload_source) g_source_remove(w->reload_source);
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
    const std::string exe =
        impl_->entry_names.executable.empty() ? impl_->options.argv.at(0) : impl_->entry_names.executable;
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

std::optional<std::filesystem::path> GtkPlatform::app_data_dir() const { return resolve_app_data_dir(); }

namespace {

// A launch from a browser has no terminal: where a display is there, the user sees why nothing
// opened.
void show_launch_failure(const char* headline, const std::string& text) {
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) return;
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s", headline);
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "Quenbrix Companion did not start");
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
}

}  // namespace

InstanceRole GtkPlatform::acquire_single_instance(const std::vector<std::string>& args, SecondInstanceHandler handler) {
  // The lock lives in the data folder, at its real path, so every launch on one store meets it
  // whatever its runtime folder or the link it reached the folder through.
  std::optional<std::filesystem::path> lock_folder = app_data_dir();
  std::string refusal;
  if (lock_folder) {
    std::error_code error = make_private_dir(*lock_folder);
    if (!error) lock_folder = std::filesystem::canonical(*lock_folder, error);
    if (error) refusal = "the data folder " + lock_folder->string() + " is not this user's: " + error.message();
  }
  impl_->single_instance =
      std::make_unique<SingleInstance>(impl_->options.config.identifier, std::nullopt, InstanceLimits{}, lock_folder);
  char cwd[PATH_MAX];
  Launch launch{args, getcwd(cwd, sizeof cwd) ? cwd : ""};
  const auto outcome = refusal.empty() ? impl_->single_instance->acquire(launch,
                                                                         [handler](Launch l) {
                                                                           if (handler) handler(l.args, l.cwd);
                                                                         })
                                       : SingleInstance::Outcome::Unlocked;
  if (refusal.empty()) refusal = impl_->single_instance->reason();
  switch (outcome) {
    case SingleInstance::Outcome::First:
      return InstanceRole::First;
    case SingleInstance::Outcome::Unlocked:
      // Without the lock nothing keeps a second writer off the store.
      std::fprintf(stderr, "quenbrix-companion: no instance lock could be taken (%s); not starting\n", refusal.c_str());
      show_launch_failure(
          "Quenbrix Companion cannot make sure it runs only once",
          "Its instance lock could not be taken (" + refusal + "). Starting anyway could damage your sync data.");
      return InstanceRole::Refused;
    case SingleInstance::Outcome::Forwarded:
      return InstanceRole::Forwarded;
    case SingleInstance::Outcome::Unreachable:
      std::fprintf(stderr, "quenbrix-companion: %s\n", refusal.c_str());
      show_launch_failure("Quenbrix Companion is already running but does not answer",
                          "The running instance did not take this launch (" + refusal +
                              "). Quit it from its tray menu, or end it, and try again.");
      return InstanceRole::Unreachable;
  }
  return InstanceRole::Unreachable;
}

bool GtkPlatform::autostart_enabled() const { return gtk::autostart_enabled(impl_->entry_names); }

bool GtkPlatform::set_autostart(bool enabled) { return gtk::set_autostart(impl_->entry_names, enabled); }

}  // namespace qc::platform::gtk
