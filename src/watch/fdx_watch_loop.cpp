#include "watch/fdx_watch_loop.h"

#include <algorithm>

#include "common/log_safe.h"
#include "common/paths.h"
#include "env/guarded_read.h"
#include "watch/event_paths.h"
#include "watch/events.h"
#include "watch/presence.h"

namespace qc::watch {

namespace fs = std::filesystem;

namespace {

bool counts(WatchEventKind kind) { return kind != WatchEventKind::Any && kind != WatchEventKind::Access; }

}  // namespace

FdxWatchLoop::FdxWatchLoop(WatchThreadParts parts)
    : parts_(std::move(parts)),
      key_(path_text(parts_.path)),
      jitter_(seed_retry_jitter(parts_.env->clock->wall_now())),
      folder_(parts_.path.parent_path()),
      target_folder_(target_folder()) {
  folder_.note(*parts_.env->fs);
  target_folder_.note(*parts_.env->fs);
}

fs::path FdxWatchLoop::target_folder() const {
  if (parts_.link_target.empty() || parts_.link_target.parent_path() == parts_.path.parent_path()) return {};
  return parts_.link_target.parent_path();
}

void FdxWatchLoop::follow_link() {
  fs::path now = fdx_link_match(*parts_.env->fs, parts_.path);
  if (now.empty() || now == parts_.link_target) return;
  const fs::path old_folder = target_folder();
  parts_.link_target = std::move(now);
  const fs::path new_folder = target_folder();
  if (old_folder == new_folder || !parts_.notifier) return;
  if (!old_folder.empty()) (void)parts_.notifier->unwatch(old_folder);
  if (!new_folder.empty()) {
    // Not watched, a save through the new target would only be seen at the next save of the link.
    if (auto st = parts_.notifier->watch(new_folder, false); !st) {
      watcher_log(LogLevel::Warn, "event=fdx.rewatch_failed file=" + path_log_tag(key_) +
                                      " kind=" + error_kind_or_unknown(st.error_record().kind));
    }
  }
  target_folder_ = FolderIdentity(new_folder);
  target_folder_.note(*parts_.env->fs);
}

void FdxWatchLoop::intake(SteadyInstant now) {
  const FileSystem& fs = *parts_.env->fs;
  for (auto& in : parts_.events->drain()) {
    // Stamped on arrival (never later than now, never moving the last event backwards).
    const SteadyInstant at = in.arrived && *in.arrived < now ? *in.arrived : now;
    auto mark = [&] { wait_.note(at); };
    for (const auto& p : in.event.paths) {
      if (is_new_conflict_duplicate(conflicts_, p, fs)) {
        pending_conflicts_.push_back(p);
        mark();
      }
    }
    if (in.renew_watches) rewatch_pending_ = true;
    if (!counts(in.event.kind)) continue;
    // A link replaced or repointed is an event on the link itself: later saves go to its new target.
    if (!in.notifier_error && std::any_of(in.event.paths.begin(), in.event.paths.end(),
                                          [&](const fs::path& p) { return p == parts_.path; })) {
      follow_link();
    }
    for (const auto& p : in.event.paths) {
      if (path_within(parts_.path, p) || (!parts_.link_target.empty() && path_within(parts_.link_target, p))) {
        mark();
        break;
      }
    }
  }
}

bool FdxWatchLoop::rearm_folder_watch() {
  // The folder may have gone with the file (a drive unplugged, a folder deleted and restored), and
  // its old watch with it: without a new one no later save would be seen. One that cannot be made
  // (the watch limit) is tried on every pass.
  if (!parts_.notifier) return true;
  fs::path folder = parts_.path.parent_path();
  (void)parts_.notifier->unwatch(folder);  // not watched any more is as good
  auto st = parts_.notifier->watch(folder, false);
  if (st.ok()) folder_.note(*parts_.env->fs);
  if (const fs::path target = target_folder(); st.ok() && !target.empty()) {
    (void)parts_.notifier->unwatch(target);
    if (parts_.notifier->watch(target, false).ok()) target_folder_.note(*parts_.env->fs);
  }
  if (!st && !rewatch_failed_) {
    watcher_log(LogLevel::Warn, "event=fdx.rewatch_failed file=" + path_log_tag(key_) +
                                    " kind=" + error_kind_or_unknown(st.error_record().kind));
    if (st.error_record().code == kNotifierWatchLimit)
      send_watcher_error(*parts_.env->sink, key_, kWatchLimitCode, st.error(), epoch());
  }
  rewatch_failed_ = !st;
  return st.ok();
}

void FdxWatchLoop::end_of_pass() {
  emit_watcher_signals(*parts_.env->sink, parts_.path, counters_, parts_.env->clock->steady_now(), epoch());
  parts_.env->clock->sleep_for(pause_after_pass(wait_, kFdxQuietPeriod, parts_.env->clock->steady_now()));
}

bool FdxWatchLoop::pass() {
  if (parts_.stop->try_receive()) return false;
  Clock& clock = *parts_.env->clock;
  const FileSystem& fs = *parts_.env->fs;
  EventSink& sink = *parts_.env->sink;

  intake(clock.steady_now());
  if (folder_.replaced(fs) || target_folder_.replaced(fs)) {
    // The folder was swapped under the watch without an event: the new one is watched, and a
    // save made in it meanwhile is found by looking at the file.
    rewatch_pending_ = true;
    if (!parts_.link_target.empty()) follow_link();
  }

  // While the file is gone no event may ever come (its folder's watch can be gone too), so the
  // loop looks for it on every pass instead of waiting for one.
  if (missing_ && !wait_.pending() && fs.stat(parts_.path).ok()) {
    rewatch_pending_ = !rearm_folder_watch();
    wait_.note(clock.steady_now());
  }
  // Put back too fast to be seen missing (a restore, a folder renamed into place): the old watch
  // is on a folder that is gone, so a new one is made and the file looked at again.
  if (rewatch_pending_ && fs.stat(parts_.path.parent_path()).ok()) {
    // While the watch cannot be made the file is still looked at once, not on every retry: a
    // quiet period that restarted every pass would never let the save be read.
    const bool first_try = !rewatch_failed_;
    rewatch_pending_ = !rearm_folder_watch();
    if (!rewatch_pending_ || first_try) wait_.note(clock.steady_now());
  }

  // Quiet for 2 s, or waited its longest: a file saved every few seconds is read once it settles.
  if (!wait_.over(kFdxQuietPeriod, clock.steady_now())) {
    end_of_pass();
    failure_reported_ = false;
    return true;
  }

  report_cloud_conflicts(sink, pending_conflicts_, epoch());
  const SteadyInstant check = clock.steady_now();
  if (!file_.due(check)) {
    end_of_pass();
    failure_reported_ = false;
    return true;
  }

  auto st = fs.stat(parts_.path);
  if (!st) {
    emit_fdx_source_transition(sink, fs, clock, key_,
                               missing_ ? SourceTransition::NoChange : SourceTransition::WentMissing, epoch());
    file_.unsettled.reset();
    missing_ = true;
    file_.observation = {};
    wait_.reset();
    end_of_pass();
    failure_reported_ = false;
    return true;
  }

  if (!file_.settled(st->size, st->modified, check, counters_)) {
    end_of_pass();
    failure_reported_ = false;
    return true;
  }

  SourceTransition transition = SourceTransition::NoChange;
  if (missing_) {
    file_.digest.reset();
    transition = SourceTransition::Recovered;
  }
  auto text = read_source_file(*parts_.env->fs, parts_.path);
  bool changed = false;
  std::string digest;
  if (text) {
    digest = sha256_hex(*text);
    changed = file_.content_changed(digest);
  }
  emit_fdx_source_transition(sink, fs, clock, key_, transition, epoch());
  if (missing_) file_.retry.reset();

  bool retry_scheduled = false;
  if (text) {
    file_.retry.reset();
    if (changed) {
      watcher_log(LogLevel::Info, "event=fdx.changes_detected file=" + path_log_tag(key_));
      emit_event(sink, FdxChangesPayload{key_, digest, event_timestamp(clock.wall_now()), epoch()});
    } else {
      ++counters_.duplicate_event;
    }
  } else {
    auto decision = file_.read_failed(text.error(), check, jitter_);
    if (decision.action == ReadFailureDecision::Action::Retry) {
      // The next attempt waits for both the quiet period, counted from this attempt, and the retry time.
      wait_.reset();
      wait_.note(check);
      retry_scheduled = true;
    } else {
      send_watcher_error(sink, key_, decision.code, text.error().message, epoch());
    }
  }
  if (!retry_scheduled) wait_.reset();
  file_.observation = {};
  missing_ = false;
  end_of_pass();
  failure_reported_ = false;
  return true;
}

void FdxWatchLoop::report_failure(const std::string& what) {
  watcher_log(LogLevel::Error, "event=watcher.pass_failed file=" + path_log_tag(key_));
  if (!failure_reported_) {
    send_watcher_error(*parts_.env->sink, key_, "source_unreadable", what, epoch());
    failure_reported_ = true;
  }
  parts_.env->clock->sleep_for(kPassPause);
}

}  // namespace qc::watch
