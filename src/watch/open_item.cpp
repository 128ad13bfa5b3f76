#include "watch/open_item.h"

#include <filesystem>

#include "common/log.h"
#include "common/log_safe.h"
#include "watch/events.h"
#include "watch/item_link.h"

namespace qc::watch {

namespace {
constexpr std::string_view kFileWatcherTarget = "quenbrix_companion::commands::file_watcher";

}  // namespace

Result<Json> open_in_native_app(App& app, const std::string& bundle_path, const std::string& uuid) {
  {
    auto watchers = app.state().watchers.lock();
    if (watchers.poisoned()) return fail(kPoisonedLock);
    if (watchers->find(bundle_path) == watchers->end()) return fail("not_watched: path is not a watched source");
  }
  auto target = native_open_target(bundle_path, uuid);
  if (!target) return std::move(target).take_error();
  auto exists = [fs = app.env().fs](const std::string& p) { return check_source_exists(p, *fs); };
  if (auto reachable = probe_source_reachable(bundle_path, exists); !reachable)
    return std::move(reachable).take_error();
  // A file goes to the application registered for its type, a link to the one registered for its
  // scheme; the desktop never runs a shell or picks a handler by sniffing the file.
  std::string uri =
      target->starts_with("x-scrivener-item:")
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

}  // namespace qc::watch
