/*
 * Connects command names to the watch functions. Each handler takes its typed arguments, calls one
 * function and turns what comes back into a reply. Starting a watch and removing a source also
 * need the watch environment, while the other handlers work from the app or from their arguments
 * alone.
 */
#include "watch/commands/watch_commands.h"

#include "core/dispatcher.h"
#include "watch/events.h"
#include "watch/item_link.h"
#include "watch/open_item.h"
#include "watch/start_findings.h"
#include "watch/watch_registry.h"

namespace qc::watch {

void register_watch_commands(Dispatcher& d, std::shared_ptr<WatchEnv> env) {
  // The shared pointer is captured by value, so the environment lives at least as long as the
  // bound handler, whatever the caller does with its own copy.
  d.bind("start_watching", [env](App& app, std::string path, std::optional<std::uint64_t> owner) -> Reply {
    return reply_with(start_watching(app, *env, path, owner, machine_starter(env)), &to_json);
  });
  d.bind("stop_watching", [](App& app, std::string path, std::optional<std::uint64_t> owner) -> Reply {
    return reply_with(stop_watcher(app.state(), path, owner), plain_json);
  });
  d.bind("reassign_watcher_owner", [](App& app, std::string path, std::uint64_t previous, std::uint64_t next) -> Reply {
    return reply_with(reassign_watcher_owner(app.state(), path, previous, next), plain_json);
  });
  d.bind("get_watched_paths", [](App& app) -> Reply { return reply_with(get_watched_paths(app.state()), plain_json); });
  // Takes the environment and a starter as starting does, unlike the plain stop above, and its
  // owner is required rather than optional.
  d.bind("remove_source", [env](App& app, std::string path, std::uint64_t owner) -> Reply {
    return reply_with(remove_source(app, *env, path, owner, machine_starter(env)), plain_json);
  });
  d.bind("update_source_settings",
         [](App& app, std::string path, std::optional<std::string> project_id, SourceSettings settings,
            std::optional<bool> globally_paused, std::uint64_t epoch) -> Reply {
           return reply_with(update_source_settings(app, path, project_id, settings, globally_paused, epoch),
                             plain_json);
         });
  d.bind("check_cloud_sync", [](App&, std::string path) -> Reply {
    auto w = cloud_folder_warning(path);
    // No warning is answered with an explicit JSON null, not with an error.
    return w ? Json(*w) : Json(nullptr);
  });
  d.bind("generate_deep_link", [](App&, std::string bundle_path, std::string uuid) -> Reply {
    return Json(generate_deep_link(bundle_path, uuid));
  });
  d.bind("open_in_native_app", [](App& app, std::string bundle_path, std::string uuid) -> Reply {
    return open_in_native_app(app, bundle_path, uuid);
  });
}

}  // namespace qc::watch
