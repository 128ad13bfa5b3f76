#include "watch/scrivener_watch_loop.h"

#include <algorithm>
#include <tuple>

#include "common/log_safe.h"
#include "common/paths.h"
#include "common/utf8.h"
#include "env/guarded_read.h"
#include "readers/scrivener_paths.h"
#include "readers/source_read.h"
#include "watch/event_paths.h"
#include "watch/events.h"
#include "watch/presence.h"

namespace qc::watch {

namespace fs = std::filesystem;

namespace {

bool counts(WatchEventKind kind) { return kind != WatchEventKind::Any && kind != WatchEventKind::Access; }

}  // namespace

ScrivenerWatchLoop::ScrivenerWatchLoop(WatchThreadParts parts)
    : parts_(std::move(parts)),
      bundle_text_(path_text(parts_.path)),
      jitter_(seed_retry_jitter(parts_.env->clock->wall_now())),
      bundle_folder_(parts_.path),
      data_folder_(parts_.data_path) {
  bundle_folder_.note(*parts_.env->fs);
  data_folder_.note(*parts_.env->fs);
}

void ScrivenerWatchLoop::mark_every_document(SteadyInstant now) {
  // Events were lost: every document may have been saved unseen, so all of them are looked at
  // again; only those whose digest changed are reported.
  if (auto entries = parts_.env->fs->list(parts_.data_path)) {
    for (const auto& e : *entries) {
      auto st = parts_.env->fs->stat(e);
      if (st && st->is_directory() && utf8_valid(e.filename().native())) documents_[e.filename().native()].dirty = true;
    }
  }
  binder_flag_ = true;
  wait_.note(now);
}

void ScrivenerWatchLoop::intake(SteadyInstant now) {
  const FileSystem& fsys = *parts_.env->fs;
  for (auto& in : parts_.events->drain()) {
    // Stamped on arrival (never later than now, never moving the last event backwards).
    const SteadyInstant at = in.arrived && *in.arrived < now ? *in.arrived : now;
    auto mark = [&] { wait_.note(at); };
    for (const auto& p : in.event.paths) {
      if (is_new_conflict_duplicate(conflicts_, p, fsys)) {
        conflicts_to_report_.push_back(p);
        mark();
      }
    }
    if (!in.unreadable.empty()) {
      // Said once per folder (the notifier says it once); its documents are read once it is
      // watched, since the notifier then gives its contents as new.
      send_watcher_error(*parts_.env->sink, path_text(in.unreadable), "permission_denied", in.unreadable_text, epoch());
      continue;
    }
    if (!counts(in.event.kind)) continue;
    if (in.notifier_error) {
      if (in.renew_watches) renew_pending_ = true;
      // Documents added in a folder left out would never be seen: the writer must hear of it.
      if (!in.watch_limit.empty()) report_watch_limit(in.watch_limit);
      mark_every_document(now);
      continue;
    }
    const auto& paths = in.event.paths;
    bool relevant = std::any_of(paths.begin(), paths.end(), [&](const fs::path& p) {
      return path_within(parts_.data_path, p) ||
             (first_segment_below(p, parts_.data_path) && readers::has_extension_ignore_case(p, "rtf"));
    });
    if (relevant) {
      for (const auto& p : paths) {
        auto seg = first_segment_below(p, parts_.data_path);
        if (seg && utf8_valid(seg->native())) documents_[seg->native()].dirty = true;
      }
      mark();
    }
    for (const auto& p : paths) {
      if (readers::has_extension_ignore_case(p, "scrivx") || path_within(parts_.path, p)) {
        mark();
        binder_flag_ = true;
        break;
      }
    }
  }
}

void ScrivenerWatchLoop::report_io(const FsError& error) {
  if (auto code = fs_error_code(error))
    send_watcher_error(*parts_.env->sink, bundle_text_, *code, error.message, epoch());
}

bool ScrivenerWatchLoop::any_dirty() const {
  return std::any_of(documents_.begin(), documents_.end(), [](const auto& d) { return d.second.dirty; });
}

bool ScrivenerWatchLoop::document_step(const std::string& u, Document& doc, SteadyInstant now, Changes& changes) {
  const FileSystem& fsys = *parts_.env->fs;
  EventSink& sink = *parts_.env->sink;
  if (!doc.due(now)) return true;
  auto content = readers::scene_content_path(parts_.data_path, u);
  if (!content) {
    report_io(content.error());
    return false;
  }
  auto st = fsys.stat(*content);
  if (!st && st.error().kind == FsErrorKind::PermissionDenied) {
    // The document is there but its folder may not be looked into: saying it is missing would
    // send the writer looking for a file that is where they left it.
    doc.observation = {};
    doc.missing_noted = false;
    send_watcher_error(sink, path_text(*content), "permission_denied", st.error().message, epoch());
    return false;
  }
  if (!st) {
    doc.observation = {};
    doc.retry.reset();  // a later failure gets its full retry window
    auto folder = fsys.stat(parts_.data_path / u);
    if (folder && folder->is_directory() && !fsys.stat(*content)) {
      if (doc.missing_noted) {
        send_watcher_error(sink, path_text(*content), "missing_content_rtf", "content.rtf missing for a watched scene",
                           epoch());
        doc.missing_noted = false;
      } else {
        doc.missing_noted = true;
        return true;
      }
    } else {
      ++counters_.source_unit_deleted;
      doc.forget();
    }
    return false;
  }
  doc.missing_noted = false;
  if (!doc.settled(st->size, st->modified, now, counters_)) return true;
  doc.observation = {};
  auto text = confined_source_path(*parts_.env->fs, *content, parts_.data_path);
  if (!text) {
    auto decision = doc.read_failed(text.error(), now, jitter_);
    if (decision.action == ReadFailureDecision::Action::Retry) return true;
    send_watcher_error(sink, path_text(*content), decision.code, text.error().message, epoch());
    return false;
  }
  doc.retry.reset();
  std::string h = sha256_hex(*text);
  if (doc.content_changed(h)) {
    changes.emplace_back(u, h);
  } else {
    ++counters_.duplicate_event;
  }
  return false;
}

void ScrivenerWatchLoop::binder_step(SteadyInstant now, bool data_present) {
  const FileSystem& fsys = *parts_.env->fs;
  EventSink& sink = *parts_.env->sink;
  auto done = [&] {
    binder_flag_ = false;
    manifest_observation_ = {};
  };
  if (!data_present) return done();
  auto entries = fsys.list(parts_.path);
  if (!entries) {
    report_io(entries.error());
    return done();
  }
  auto lookup = readers::pick_scrivx_manifest(*entries);
  if (!lookup) {
    send_watcher_error(sink, bundle_text_, *lookup.error().code, kNotExactlyOneManifest, epoch());
    return done();
  }
  const fs::path manifest = *std::move(lookup);
  auto st = fsys.stat(manifest);
  if (!st) {
    manifest_observation_ = {};
    return;
  }
  if (!retry_due(manifest_retry_, now)) return;
  if (!settle_step(manifest_observation_, st->size, st->modified, now)) return;
  manifest_observation_ = {};
  auto text = read_source_file(*parts_.env->fs, manifest);
  if (!text) {
    if (fs_error_code(text.error())) {
      manifest_retry_.reset();
      report_io(text.error());
      binder_flag_ = false;
      return;
    }
    // Not UTF-8, a dangling link: retried with back-off, reported when the policy gives up,
    // rather than re-read in silence for as long as the watch runs.
    auto decision = decide_read_failure(manifest_retry_, text.error(), now, jitter_);
    if (decision.action == ReadFailureDecision::Action::Report) {
      send_watcher_error(sink, bundle_text_, decision.code, text.error().message, epoch());
      binder_flag_ = false;
    }
    return;
  }
  manifest_retry_.reset();
  binder_flag_ = false;
  std::string m = sha256_hex(*text);
  if (binder_.last_manifest_hash && *binder_.last_manifest_hash == m) return;
  BinderLoadResult loaded = parts_.env->load_binder ? parts_.env->load_binder(parts_.path)
                                                    : BinderLoadResult(binder_load_failure("corrupt_scrivx"));
  BinderDiffOutcome outcome = apply_binder_load(binder_, std::move(loaded), m);
  if (outcome.kind == BinderDiffOutcome::Kind::Changed) {
    watcher_log(LogLevel::Info, "event=scrivener.binder_changed bundle=" + path_log_tag(bundle_text_) +
                                    " changes=" + std::to_string(outcome.changes.size()));
    emit_event(sink, BinderChangedPayload{bundle_text_, binder_change_records(outcome.changes), m,
                                          event_timestamp(parts_.env->clock->wall_now()), epoch()});
  } else if (outcome.kind == BinderDiffOutcome::Kind::Failed) {
    send_watcher_error(sink, bundle_text_, outcome.code, kLastGoodBinderKept, epoch());
    // A refused shrink is loaded once more when the manifest has settled again: the same items a
    // second time make it real, and no further save is needed for that.
    if (outcome.shrink) binder_flag_ = true;
  }
}

void ScrivenerWatchLoop::change_report(const Changes& changes) {
  std::vector<std::string> uuids;
  for (const auto& c : changes) uuids.push_back(c.first);
  std::sort(uuids.begin(), uuids.end());
  Changes sorted = changes;
  std::sort(sorted.begin(), sorted.end());
  std::string lines;
  for (const auto& [u, h] : sorted) lines += u + ":" + h + "\n";
  watcher_log(LogLevel::Info, "event=scrivener.changes_detected bundle=" + path_log_tag(bundle_text_) +
                                  " changed_units=" + std::to_string(uuids.size()));
  emit_event(*parts_.env->sink, ScrivenerChangesPayload{bundle_text_, std::move(uuids), sha256_hex(lines),
                                                        event_timestamp(parts_.env->clock->wall_now()), epoch()});
}

void ScrivenerWatchLoop::report_watch_limit(const std::string& text) {
  // Documents added in a folder left out would never be seen: the writer must hear of it, once.
  if (limit_reported_) return;
  limit_reported_ = true;
  watcher_log(LogLevel::Warn, "event=scrivener.watch_limit bundle=" + path_log_tag(bundle_text_));
  send_watcher_error(*parts_.env->sink, bundle_text_, kWatchLimitCode, text, epoch());
}

bool ScrivenerWatchLoop::renew_watches() {
  // A bundle restored from a copy is a new folder: the old watches (on the old folders) are gone,
  // so both are made again, or neither documents nor the binder would ever be seen again. One
  // that cannot be made (the watch limit, a folder still being copied) is tried on every pass.
  Notifier* n = parts_.notifier.get();
  if (!n) return true;
  if (!renewal_failed_) {
    // A new spell of renewal. While it lasts, a folder it made is kept: made again on every pass,
    // the walk of Files/Data would free its watches only to spend them again, and report the
    // limit anew each time.
    bundle_renewed_ = data_renewed_ = false;
    limit_reported_ = false;
  }
  bool renewed = true;
  // The bundle folder first, as at the start: the walk must not spend the last watches before it.
  for (auto [folder, recursive, done] :
       {std::tuple{parts_.path, false, &bundle_renewed_}, std::tuple{parts_.data_path, true, &data_renewed_}}) {
    if (*done) continue;
    (void)n->unwatch(folder);  // a watch already gone is as good
    if (auto st = n->watch(folder, recursive); !st) {
      if (!renewal_failed_) {
        watcher_log(LogLevel::Warn, "event=scrivener.rewatch_failed bundle=" + path_log_tag(bundle_text_) +
                                        " kind=" + error_kind_or_unknown(st.error_record().kind));
      }
      if (st.error_record().code == kNotifierWatchLimit) report_watch_limit(st.error());
      renewed = false;
      break;  // the data folder waits for the bundle folder, as at the start
    }
    *done = true;
  }
  renewal_failed_ = !renewed;
  if (renewed) {
    bundle_folder_.note(*parts_.env->fs);
    data_folder_.note(*parts_.env->fs);
  }
  return renewed;
}

void ScrivenerWatchLoop::presence_check() {
  const FileSystem& fsys = *parts_.env->fs;
  const bool present = fsys.stat(parts_.data_path).ok();
  EventSink& sink = *parts_.env->sink;
  // A folder above the bundle replaced by a copy: the path is there, but the watches are on the
  // folders moved away, so nothing saved here would ever be seen.
  if (present && !missing_ && (bundle_folder_.replaced(fsys) || data_folder_.replaced(fsys))) renew_pending_ = true;
  if (!present && !missing_) {
    missing_ = true;
    watcher_log(LogLevel::Info, "event=scrivener.source_missing bundle=" + path_log_tag(bundle_text_));
    report_source_missing(sink, *parts_.env->fs, bundle_text_, epoch());
    emit_event(sink, kScrivenerSourceMissing,
               SourcePresencePayload{bundle_text_, event_timestamp(parts_.env->clock->wall_now()), epoch()});
  } else if (present && missing_) {
    for (auto& [u, doc] : documents_) doc.digest.reset();
    renew_pending_ = !renew_watches();
    missing_ = false;
    watcher_log(LogLevel::Info, "event=scrivener.source_recovered bundle=" + path_log_tag(bundle_text_));
    emit_event(sink, kScrivenerSourceRecovered,
               SourcePresencePayload{bundle_text_, event_timestamp(parts_.env->clock->wall_now()), epoch()});
  } else if (present && renew_pending_ && parts_.env->fs->stat(parts_.path).ok()) {
    // Put back too fast to be seen missing: the folder is new and its old watches are dead.
    // Whatever was saved before the new watches existed is found by looking at everything.
    if (renew_watches()) {
      renew_pending_ = false;
      mark_every_document(parts_.env->clock->steady_now());
    }
  }
}

bool ScrivenerWatchLoop::pass() {
  if (parts_.stop->try_receive()) return false;
  Clock& clock = *parts_.env->clock;
  // Folders the watch limit kept out are tried once a pass; those that can now be watched come
  // back as creations of what they hold, so a save made meanwhile is still read.
  if (parts_.notifier) parts_.notifier->retry_unwatched();
  intake(clock.steady_now());

  // Quiet for 5 s, or waited its longest: then what has settled is read, and what has not waits on.
  const bool quiet = wait_.over(kBundleQuietPeriod, clock.steady_now());
  if (quiet && (any_dirty() || binder_flag_ || !conflicts_to_report_.empty())) {
    report_cloud_conflicts(*parts_.env->sink, conflicts_to_report_, epoch());
    const bool data_present = parts_.env->fs->stat(parts_.data_path).ok();
    const SteadyInstant now = clock.steady_now();
    Changes changes;
    // The documents touched so far, in uuid order; those a step holds are touched again once
    // every step is done (a pass failing midway leaves none of them marked).
    std::vector<std::pair<const std::string*, Document*>> work;
    for (auto& [u, doc] : documents_) {
      if (doc.dirty) work.emplace_back(&u, &doc);
      doc.dirty = false;
    }
    std::vector<Document*> held;
    for (auto [u, doc] : work) {
      if (document_step(*u, *doc, now, changes)) held.push_back(doc);
    }
    for (Document* doc : held) doc->dirty = true;
    std::erase_if(documents_, [](const auto& d) { return d.second.idle(); });
    if (binder_flag_) binder_step(now, data_present);
    if (!any_dirty() && !binder_flag_) wait_.reset();
    if (!changes.empty()) change_report(changes);
  } else if (quiet) {
    wait_.reset();
  }

  presence_check();
  emit_watcher_signals(*parts_.env->sink, parts_.path, counters_, clock.steady_now(), epoch());
  clock.sleep_for(pause_after_pass(wait_, kBundleQuietPeriod, clock.steady_now()));
  failure_reported_ = false;
  return true;
}

void ScrivenerWatchLoop::report_failure(const std::string& what) {
  watcher_log(LogLevel::Error, "event=watcher.pass_failed bundle=" + path_log_tag(bundle_text_));
  if (!failure_reported_) {
    send_watcher_error(*parts_.env->sink, bundle_text_, "source_unreadable", what, epoch());
    failure_reported_ = true;
  }
  parts_.env->clock->sleep_for(kPassPause);
}

}  // namespace qc::watch
