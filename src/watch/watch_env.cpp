#include "watch/watch_env.h"

#include "core/app.h"
#include "readers/scrivener_project.h"
#include "readers/source_read.h"
#include "watch/inotify_notifier.h"
#include "watch/watch_read.h"

namespace qc::watch {

namespace {

FsError from_io_error(const readers::IoError& e) {
  FsError out;
  switch (e.kind) {
    case readers::IoErrorKind::NotFound: out.kind = FsErrorKind::NotFound; break;
    case readers::IoErrorKind::PermissionDenied: out.kind = FsErrorKind::PermissionDenied; break;
    case readers::IoErrorKind::InvalidInput: out.kind = FsErrorKind::InvalidInput; break;
    case readers::IoErrorKind::InvalidData: out.kind = FsErrorKind::InvalidData; break;
    case readers::IoErrorKind::Interrupted: out.kind = FsErrorKind::Interrupted; break;
    default: out.kind = FsErrorKind::Other; break;
  }
  out.message = e.message;
  out.os_error = e.os_error;
  // Access refusals get their code from the kind; only the refusals of the guards carry one here.
  if (auto code = readers::source_error_code(e); code && *code != "permission_denied") out.code = code;
  return out;
}

FsResult<std::string> from_outcome(Expected<std::string, readers::IoError> r) {
  if (r) return std::move(r).value();
  return from_io_error(r.error());
}

BinderLoadResult load_binder(const std::filesystem::path& bundle) {
  auto loaded = readers::load_binder_for_watch(bundle);
  if (!loaded) return BinderLoadFailure{loaded.error().code.value_or("corrupt_scrivx")};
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
    i.section = static_cast<BinderSection>(static_cast<std::uint8_t>(r.section));
    out.push_back(std::move(i));
  }
  return out;
}

}  // namespace

FsResult<std::string> WatchEnv::read_source_file(const std::filesystem::path& path) const {
  return read_source ? read_source(path) : read_watched_file(*fs, path);
}

FsResult<std::string> WatchEnv::read_confined_file(const std::filesystem::path& file,
                                                   const std::filesystem::path& root) const {
  return read_confined ? read_confined(file, root) : watch::read_confined(*fs, file, root);
}

std::shared_ptr<WatchEnv> machine_watch_env(App& app) {
  auto env = std::make_shared<WatchEnv>();
  env->clock = std::make_shared<SystemClock>();
  env->fs = std::make_shared<PosixFileSystem>();
  env->notifiers = std::make_shared<SharedInotify>();
  env->sink = std::make_shared<PlatformEventSink>(app.platform());
  env->prober = std::make_shared<ThreadProber>();
  env->load_binder = &load_binder;
  env->read_source = [](const std::filesystem::path& p) { return from_outcome(readers::read_source_file(p)); };
  env->read_confined = [](const std::filesystem::path& file, const std::filesystem::path& root) {
    return from_outcome(readers::confined_source_path(file, root));
  };
  return env;
}

std::shared_ptr<WatchEnv> watch_env(App& app) {
  if (auto env = app.services().get<WatchEnv>()) return env;
  auto env = machine_watch_env(app);
  app.services().provide<WatchEnv>(env);
  return env;
}

}  // namespace qc::watch
