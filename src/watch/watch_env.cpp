/*
 * Builds the set of services the watches run on from the application's own, and adapts the
 * readers' binder rows to the watch's item type.
 */
#include "watch/watch_env.h"

#include "core/app.h"
#include "readers/scrivener_project.h"
#include "watch/inotify_notifier.h"

namespace qc::watch {

namespace {

BinderLoadResult load_binder(const std::filesystem::path& bundle, const FileSystem& fs) {
  auto loaded = readers::load_binder_for_watch(bundle, fs);
  if (!loaded) return fail(loaded.error(), readers::scrivener_error_code(loaded.error_record()));
  std::vector<BinderWatchItem> out;
  out.reserve(loaded->size());
  for (auto& r : loaded.value()) {
    BinderWatchItem i;
    i.uuid = std::move(r.uuid);
    i.title = std::move(r.title);
    i.item_type = std::move(r.item_type);
    i.path = std::move(r.path);
    i.position = r.position;
    i.include_in_compile = r.include_in_compile;
    // The section crosses between the two enums by number, so both must give each section the same
    // value.
    i.section = static_cast<BinderSection>(static_cast<std::uint8_t>(r.section));
    out.push_back(std::move(i));
  }
  return out;
}

}  // namespace

std::shared_ptr<WatchEnv> make_watch_env(App& app) {
  auto env = std::make_shared<WatchEnv>();
  env->clock = app.env().clock;
  env->fs = app.env().fs;
  env->notifiers = std::make_shared<SharedInotify>();
  env->sink = std::make_shared<PlatformEventSink>(app.platform_link());
  env->prober = app.env().prober;
  // Holds the file system by its own pointer; capturing env here would make it own itself and
  // never be freed.
  env->load_binder = [fs = env->fs](const std::filesystem::path& bundle) { return load_binder(bundle, *fs); };
  return env;
}

}  // namespace qc::watch
