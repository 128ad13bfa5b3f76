#pragma once
// Turning one manuscript path into a running watch: the notifier with its handler, the folders it
// watches, the two channels and the watcher thread that runs the watch loop.
#include <filesystem>
#include <memory>
#include <string>

#include "common/result.h"
#include "core/state.h"
#include "watch/settle.h"
#include "watch/watch_channel.h"
#include "watch/watch_env.h"

namespace qc::watch {

// The pause at the end of every pass of a watch loop.
inline constexpr Nanos kPassPause = std::chrono::milliseconds(500);

// Everything a watcher thread owns for its life.
struct WatchThreadParts {
  std::shared_ptr<WatchEnv> env;
  std::unique_ptr<Notifier> notifier;
  std::shared_ptr<EventChannel> events;
  std::shared_ptr<StopChannel> stop;
  std::filesystem::path path;       // the .fdx file, or the bundle folder
  std::filesystem::path data_path;  // bundle: path / "Files" / "Data"
  std::shared_ptr<EpochCell> epoch_cell;
  // .fdx: where a symbolic link at `path` leads, as events name it (fdx_link_match); empty when it
  // is no link. A target in another folder has that folder watched too.
  std::filesystem::path link_target;
};

// The parts of a watch with its notifier watching, before any thread runs them (tests drive the
// loop over them pass by pass).
Result<WatchThreadParts> prepare_fdx_watch(const std::string& path, std::shared_ptr<WatchEnv> env, std::uint64_t epoch);
Result<WatchThreadParts> prepare_scrivener_watch(const std::string& path, std::shared_ptr<WatchEnv> env,
                                                 std::uint64_t epoch);

// Where saves through a symbolic link at `path` are named in events: beside the link (its own
// folder's watch names the target there), or the target's canonical path in a folder of its own;
// empty when `path` is no link.
std::filesystem::path fdx_link_match(const FileSystem& fsys, const std::filesystem::path& path);

Result<WatchHandle> start_fdx_watch(const std::string& path, std::shared_ptr<WatchEnv> env, std::uint64_t epoch);
Result<WatchHandle> start_scrivener_watch(const std::string& path, std::shared_ptr<WatchEnv> env, std::uint64_t epoch);

// The thread bodies: run the loop until a stop message, then drop what they own. A panic leaves
// them, and the thread's guarded entry reports it.
void run_fdx_watch_thread(WatchThreadParts parts);
void run_scrivener_watch_thread(WatchThreadParts parts);

// What the handler makes of one notifier callback: an event with its paths' long-path prefixes
// removed, or, for an error, a change of the watched path that marks lost events. An error's text
// is kept only when it is the watch limit's, which the loop reports.
IntakeEvent strip_event_path_prefixes(NotifierNotice notice, const std::filesystem::path& watched);

// The handler given to the notifier; it stamps each event with the clock's steady time.
NotifierCallback forward_watch_event(std::weak_ptr<EventChannel> channel, std::filesystem::path watched,
                                     std::shared_ptr<Clock> clock);

// The pause after a pass: 500 ms, or less when a wait that is running (its quiet period, or its
// bound from the first unread change) ends sooner, so that the pass that tests it comes when it
// ends rather than up to 500 ms late.
Nanos pause_after_pass(const QuietWait& wait, Nanos quiet, SteadyInstant now);

}  // namespace qc::watch
