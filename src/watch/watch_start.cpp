/*
 * Turns a manuscript path into a running watch. A prepare function checks the path, makes the
 * event and stop channels, creates a notifier whose handler feeds the event channel, and adds the
 * folder watches; its start function then moves those parts into a detached thread that runs the
 * watch loop. Notices arrive on the notifier's thread, are rewritten there, and wait in the
 * channel for the loop. The returned handle shares the stop channel and epoch cell with the
 * thread, which is the caller's link to it, since the thread is never joined.
 */
#include "watch/watch_start.h"

#include <stdexcept>
#include <system_error>
#include <thread>

#include "common/panic.h"
#include "common/utf8.h"
#include "readers/scrivener_paths.h"
#include "readers/source_read.h"

namespace qc::watch {

namespace fs = std::filesystem;

namespace {

template <class Body>
std::thread::id spawn_watcher(Body body) {
  try {
    // The parts inside the body hold a unique_ptr, so the body can be moved but not copied;
    // `mutable` lets it move them on into the loop.
    std::thread t([body = std::move(body)]() mutable { run_guarded(body); });
    // Read before detach(), because a detached std::thread answers the empty id.
    auto id = t.get_id();
    t.detach();  // never joined: a stop message ends it at its next pass
    return id;
  } catch (const std::system_error&) {
    // The start's blocking job fails as a whole; its command answers the failed task's text.
    throw std::runtime_error("failed to spawn thread");
  }
}

}  // namespace

IntakeEvent strip_event_path_prefixes(NotifierNotice notice, const fs::path& watched) {
  if (auto* folder = std::get_if<UnreadableFolder>(&notice)) {
    IntakeEvent out;
    out.unreadable = std::move(folder->folder);
    out.unreadable_text = std::move(folder->text);
    // Nothing was lost: the folder is only said, and looked at once it can be read.
    out.event.kind = WatchEventKind::Any;
    out.event.paths.push_back(watched);
    return out;
  }
  if (auto* err = std::get_if<Error>(&notice)) {
    IntakeEvent out;
    // Stays false for other error codes, which leave just the lost-events mark set below.
    out.renew_watches = err->code == kNotifierRootLost;
    if (err->code == kNotifierWatchLimit) out.watch_limit = std::move(err->text);
    out.event.kind = WatchEventKind::Other;
    out.event.paths.push_back(watched);
    out.notifier_error = true;
    return out;
  }
  IntakeEvent out;
  out.event = std::move(std::get<WatchEvent>(notice));
  for (auto& p : out.event.paths) {
    // A name that is not valid UTF-8 passes through with its bytes unchanged.
    if (!utf8_valid(p.native())) continue;
    p = fs::path(readers::strip_verbatim_prefix(p.native()));
  }
  return out;
}

NotifierCallback forward_watch_event(std::weak_ptr<EventChannel> channel, fs::path watched,
                                     std::shared_ptr<Clock> clock) {
  return [channel = std::move(channel), watched = std::move(watched), clock = std::move(clock)](NotifierNotice notice) {
    // Only rewriting and queueing here: this runs on the notifier's thread.
    auto ch = channel.lock();
    // The handler holds the channel weakly, so a callback that comes after its owners are gone is
    // dropped; a successful lock keeps the channel alive until the send returns.
    if (!ch) return;
    IntakeEvent ev = strip_event_path_prefixes(std::move(notice), watched);
    if (clock) ev.arrived = clock->steady_now();
    ch->send(std::move(ev));
  };
}

Nanos pause_after_pass(const QuietWait& wait, Nanos quiet, SteadyInstant now) {
  const auto deadline = wait.deadline(quiet);
  // With a deadline 120 ms ahead the pause is 120 ms; 800 ms ahead it is the full 500 ms. A
  // deadline already reached also gives 500 ms, so the result is never zero or negative.
  if (deadline && *deadline > now && *deadline - now < kPassPause)
    return std::chrono::duration_cast<Nanos>(*deadline - now);
  return kPassPause;
}

fs::path fdx_link_match(const FileSystem& fsys, const fs::path& path) {
  auto resolved = fsys.canonical(path);
  auto resolved_parent = fsys.canonical(path.parent_path());
  // A path that cannot be resolved counts as no link, and the watch then rests on the parent
  // folder alone.
  if (!resolved || !resolved_parent) return {};
  // Beside the link, a save through the target is named in the link's own folder as watched.
  if (resolved->parent_path() == *resolved_parent) {
    // Built on the parent as given, not as resolved. If /l leads to /real, a plain /l/s.fdx
    // resolves to /real/s.fdx, turns back into /l/s.fdx and so is no link; if s.fdx leads to d.fdx
    // beside it, the answer is /l/d.fdx.
    const fs::path beside = path.parent_path() / resolved->filename();
    return beside == path ? fs::path() : beside;
  }
  return *resolved;
}

Result<WatchThreadParts> prepare_fdx_watch(const std::string& path, std::shared_ptr<WatchEnv> env,
                                           std::uint64_t epoch) {
  if (!env->fs->stat(path).ok()) return fail("FDX file not found: " + path);
  // Tested after the stat, so a missing file with a wrong extension is reported as missing.
  if (!readers::has_extension_ignore_case(path, "fdx")) return fail("Expected .fdx extension: " + path);
  fs::path parent = fs::path(path).parent_path();
  // A bare name such as "a.fdx" has an empty parent and is refused here.
  if (parent.empty()) return fail("Cannot determine parent directory");

  auto events = std::make_shared<EventChannel>();
  auto stop = std::make_shared<StopChannel>();
  auto created = env->notifiers->create(forward_watch_event(events, fs::path(path), env->clock));
  if (!created) return fail("Failed to create watcher: " + created.error());
  auto notifier = std::move(created).value();
  if (auto st = notifier->watch(parent, false); !st) {
    return fail("Failed to watch " + parent.string() + ": " + st.error());
  }
  fs::path link_target = fdx_link_match(*env->fs, fs::path(path));
  // A link /a/s.fdx to /b/t.fdx adds a watch of /b; a target beside the link is already covered by
  // the first watch.
  if (!link_target.empty() && link_target.parent_path() != parent) {
    const fs::path target_folder = link_target.parent_path();
    if (auto st = notifier->watch(target_folder, false); !st) {
      return fail("Failed to watch " + target_folder.string() + ": " + st.error());
    }
  }
  auto cell = std::make_shared<EpochCell>(epoch);
  return WatchThreadParts{env, std::move(notifier), events, stop, fs::path(path), {}, cell, std::move(link_target)};
}

Result<WatchHandle> start_fdx_watch(const std::string& path, std::shared_ptr<WatchEnv> env, std::uint64_t epoch) {
  auto parts = prepare_fdx_watch(path, std::move(env), epoch);
  if (!parts) return std::move(parts).take_error();
  // The handle takes its shares before the parts are moved into the thread, after which they can
  // no longer be read here.
  WatchHandle handle{parts->stop, {}, parts->epoch_cell};
  handle.thread =
      spawn_watcher([parts = std::move(parts).value()]() mutable { run_fdx_watch_thread(std::move(parts)); });
  return handle;
}

Result<WatchThreadParts> prepare_scrivener_watch(const std::string& path, std::shared_ptr<WatchEnv> env,
                                                 std::uint64_t epoch) {
  fs::path bundle(path);
  fs::path data = bundle / "Files" / "Data";
  if (!env->fs->stat(data).ok()) return fail("Files/Data directory not found in " + path);

  auto events = std::make_shared<EventChannel>();
  auto stop = std::make_shared<StopChannel>();
  // The handler is given Files/Data, so a notifier error or unreadable folder is queued as a
  // change of that folder, not of the bundle.
  auto created = env->notifiers->create(forward_watch_event(events, data, env->clock));
  if (!created) return fail("Failed to create watcher: " + created.error());
  auto notifier = std::move(created).value();
  // The bundle folder first: its one watch is what sees the binder, and the walk of Files/Data
  // must not spend the last watches the system has before it.
  if (auto st = notifier->watch(bundle, false); !st) {
    return fail("Failed to watch " + path + ": " + st.error());
  }
  if (auto st = notifier->watch(data, true); !st) {
    return fail("Failed to watch " + data.string() + ": " + st.error());
  }
  auto cell = std::make_shared<EpochCell>(epoch);
  return WatchThreadParts{env, std::move(notifier), events, stop, bundle, data, cell, {}};
}

Result<WatchHandle> start_scrivener_watch(const std::string& path, std::shared_ptr<WatchEnv> env, std::uint64_t epoch) {
  auto parts = prepare_scrivener_watch(path, std::move(env), epoch);
  if (!parts) return std::move(parts).take_error();
  WatchHandle handle{parts->stop, {}, parts->epoch_cell};
  handle.thread =
      spawn_watcher([parts = std::move(parts).value()]() mutable { run_scrivener_watch_thread(std::move(parts)); });
  return handle;
}

}  // namespace qc::watch
