#include "watch/commands/watch_commands.h"

#include <filesystem>

#include "common/log.h"
#include "core/dispatcher.h"
#include "watch/events.h"
#include "watch/item_link.h"
#include "watch/start_findings.h"
#include "watch/watch_registry.h"

namespace qc::watch {

namespace {

constexpr std::string_view kFileWatcherTarget = "quenbrix_companion::commands::file_watcher";

template <class T>
Reply reply(Result<T> r, Json (*form)(const T&)) {
  if (!r) return std::move(r).take_error();
  return form(*r);
}

Reply open_in_native_app(App& app, const std::string& bundle_path, const std::string& uuid) {
  {
    auto watchers = app.state().watchers.lock();
    if (watchers.poisoned()) return fail(kPoisonedLock);
    if (watchers->find(bundle_path) == watchers->end()) return fail("not_watched: path is not a watched source");
  }
  auto target = native_open_target(bundle_path, uuid);
  if (!target) return std::move(target).take_error();
  if (auto reachable = probe_source_reachable(bundle_path); !reachable) return std::move(reachable).take_error();
  // A file goes to the application registered for its type, a link to the one registered for its
  // scheme; the desktop never runs a shell or picks a handler by sniffing the file.
  std::string uri = target->starts_with("x-scrivener-item:")
                        ? *target
                        : file_uri(std::filesystem::absolute(std::filesystem::path(*target)).lexically_normal().string());
  if (!app.platform().shell_open(uri)) {
    if (log_enabled()) {
      log_record(LogLevel::Warn, kFileWatcherTarget,
                 "open_in_native_app failed: file=" + path_log_tag(bundle_path) + " kind=unknown");
    }
    return fail("could not open in the native app");
  }
  return Json(nullptr);
}

}  // namespace

void register_watch_commands(Dispatcher& d) {
  d.bind("start_watching", [](App& app, std::string path, std::optional<std::uint64_t> owner) -> Reply {
    auto env = watch_env(app);
    return reply(start_watching(app, *env, path, owner, machine_starter(env)), &to_json);
  });
  d.bind("stop_watching", [](App& app, std::string path, std::optional<std::uint64_t> owner) -> Reply {
    auto r = stop_watcher(app.state(), path, owner);
    if (!r) return std::move(r).take_error();
    return Json(*r);
  });
  d.bind("reassign_watcher_owner",
         [](App& app, std::string path, std::uint64_t previous, std::uint64_t next) -> Reply {
           auto r = reassign_watcher_owner(app.state(), path, previous, next);
           if (!r) return std::move(r).take_error();
           return Json(*r);
         });
  d.bind("get_watched_paths", [](App& app) -> Reply {
    auto r = get_watched_paths(app.state());
    if (!r) return std::move(r).take_error();
    return Json(*r);
  });
  d.bind("remove_source", [](App& app, std::string path, std::uint64_t owner) -> Reply {
    auto env = watch_env(app);
    auto r = remove_source(app, *env, path, owner, machine_starter(env));
    if (!r) return std::move(r).take_error();
    return Json(*r);
  });
  d.bind("update_source_settings",
         [](App& app, std::string path, std::optional<std::string> project_id, SourceSettings settings,
            std::optional<bool> globally_paused, std::uint64_t epoch) -> Reply {
           auto r = update_source_settings(app, path, project_id, settings, globally_paused, epoch);
           if (!r) return std::move(r).take_error();
           return Json(*r);
         });
  d.bind("check_cloud_sync", [](App&, std::string path) -> Reply {
    auto w = cloud_folder_warning(path);
    return w ? Json(*w) : Json(nullptr);
  });
  d.bind("generate_deep_link",
         [](App&, std::string bundle_path, std::string uuid) -> Reply { return Json(generate_deep_link(bundle_path, uuid)); });
  d.bind("open_in_native_app", [](App& app, std::string bundle_path, std::string uuid) -> Reply {
    return open_in_native_app(app, bundle_path, uuid);
  });
}

}  // namespace qc::watch
