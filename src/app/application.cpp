#include "app/application.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "app/register_commands.h"
#include "app/updater_setup.h"
#include "core/settings_access.h"
#include "core/start_instant.h"
#include "desktop/floating.h"
#include "desktop/surfaces.h"
#include "desktop/tray.h"
#include "diagnostics/commands/update_commands.h"
#include "diagnostics/crash.h"
#include "diagnostics/debug_log.h"
#include "diagnostics/install_id.h"
#include "diagnostics/private_files.h"
#include "diagnostics/session.h"
#include "platform/app_config.h"
#include "platform/app_data.h"
#include "platform/secret_service.h"
#include "store/metadata_db.h"
#include "store/setup.h"
#include "sync/offline_queue.h"
#include "sync/source_identity.h"
#include "sync/store_sync_steps.h"
#include "watch/watch_env.h"

namespace qc::app {

namespace {

const platform::WindowSpec& main_window_desc() { return platform::built_in_app_config().main_window; }

// Files only a run of the program leaves: with one of them an empty store is lost links, not a
// fresh install.
bool shows_earlier_use(const std::filesystem::path& folder) {
  std::error_code error;
  for (const char* name :
       {diagnostics::kInstallIdName, diagnostics::kSessionMarkerName, diagnostics::kCrashMarkerName}) {
    if (std::filesystem::exists(folder / name, error)) return true;
  }
  return false;
}

// Opens and upgrades companion.sqlite3 (a damaged one set aside first) and puts it into the `db`
// part; when no store can be had the store logs and the run goes on without one.
void open_metadata_store(App& app, const std::filesystem::path& folder) {
  store::StoreSetupOptions options;
  options.earlier_use = shows_earlier_use(folder);
  options.prepare_file = [](const std::filesystem::path& file) { (void)platform::make_private_file(file); };
  auto setup = store::set_up_store(folder, options);
  auto& db = setup.db;
  if (!db) return;
  if (setup.damage != store::StoreDamage::None)
    *app.state().store_damage.lock() = std::string(store::name_of(setup.damage));
  // Before anything else can read the store, so no older unredacted queue is ever served.
  sync::redact_offline_queue_blobs(*db);
  auto slot = app.state().db.lock();
  *slot = std::make_shared<store::MetadataDb>(std::move(*db));
}

}  // namespace

Application::Application(platform::Platform& platform, Env env)
    : app(platform, state, std::move(env)), dispatcher(app) {}

Application::~Application() {
  // The desktop's short threads must not reach an application that is going away.
  desktop::stop_surface_threads(app);
  app.stop_tasks();
}

std::unique_ptr<Application> assemble(platform::Platform& platform, Parts parts) {
  auto application = std::make_unique<Application>(platform, std::move(parts.env));
  App& app = application->app;
  desktop::install_surfaces(app);
  CommandParts commands;
  commands.watch = watch::make_watch_env(app);
  // One identity cache for the identity commands, the syncs and the offline queue.
  commands.identity = sync::make_identity_env(app.env());
  commands.sync_steps = sync::make_store_sync_steps(commands.identity);
  // The refresh token lives in the desktop's Secret Service whichever backend runs: the desktop
  // seam does not carry it.
  commands.credentials = std::make_shared<platform::SecretServiceStore>();
  commands.updater = diagnostics::install_updater(app, std::move(parts.updater));
  register_commands(application->dispatcher, commands);
  platform.set_command_handler(application->dispatcher.handler());
  platform.set_exit_handler([&app = application->app] { on_app_exit(app); });
  return application;
}

Status setup_app(App& app) {
  // 1. The debug log's switch for this launch, so that everything after it is logged.
  diagnostics::init_debug_log(app);

  // 2. The tray and the main window's close handler; a failure ends start-up.
  if (auto tray = desktop::setup_tray(app); !tray) return tray;

  // 3-4. The application data folder, "." when it cannot be resolved; creation errors are ignored
  // (opening the store then fails and is logged). The folder is the user's alone; the current
  // folder always exists and is not ours to tighten.
  const auto resolved = app.platform().app_data_dir();
  const std::filesystem::path folder = resolved.value_or(std::filesystem::path("."));
  if (resolved) (void)platform::make_private_dir(folder);

  // 5.
  diagnostics::remove_legacy_crash_log(folder);

  // 6.
  open_metadata_store(app, folder);

  // 7.
  fix_app_start_instant();

  // 8. The mini window, when the setting is exactly "1".
  // Its web view is built once the main window's first command is through, not in its way.
  if (const auto floating = read_setting(app, desktop::kFloatingWindowKey); floating && *floating == "1") {
    App* a = &app;
    app.platform().run_after_start([a] { desktop::ensure_mini_window(*a); });
  }
  return {};
}

void on_app_exit(App& app) {
  // A failure leaves the marker, and the next start reports an abnormal exit: nothing better
  // can be done while the process ends.
  (void)diagnostics::mark_session_clean(app);
}

int run_application(platform::Platform& platform, const std::function<void(Application&)>& after_setup) {
  return run_application(platform, Parts{}, after_setup);
}

int run_application(platform::Platform& platform, Parts parts, const std::function<void(Application&)>& after_setup) {
  auto application = assemble(platform, std::move(parts));
  return platform.run([&] {
    if (!platform.has_window(main_window_desc().label)) platform.create_window(main_window_desc());
    auto setup = setup_app(application->app);
    if (!setup) {
      std::fprintf(stderr, "quenbrix-companion: setup failed: %s\n", setup.error().c_str());
      platform.exit(101);
      return;
    }
    if (after_setup) after_setup(*application);
  });
}

}  // namespace qc::app
