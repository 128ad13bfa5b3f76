#pragma once
// The watcher thread's loop of one Scrivener bundle: saved documents become one
// "scrivener:changes-detected" once the bundle has been quiet for 5 s and the touched files have
// settled; binder edits become "scrivener:binder-changed"; the data folder's loss and return
// become "scrivener:source-missing" and "scrivener:source-recovered". A bundle saved again and
// again without 5 s of quiet is read all the same, 30 s after its first change not yet read.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "watch/binder_diff.h"
#include "watch/document_state.h"
#include "watch/folder_identity.h"
#include "watch/retry.h"
#include "watch/settle.h"
#include "watch/watch_start.h"

namespace qc::watch {

inline constexpr Nanos kBundleQuietPeriod = std::chrono::seconds(5);
inline constexpr const char* kLastGoodBinderKept =
    "the .scrivx manifest could not be parsed; the last good binder is kept";
inline constexpr const char* kNotExactlyOneManifest = "the bundle does not contain exactly one .scrivx manifest";

class ScrivenerWatchLoop {
 public:
  explicit ScrivenerWatchLoop(WatchThreadParts parts);

  // One pass, ending with its 500 ms pause; false once a stop message has arrived (nothing done).
  bool pass();
  // Reports a pass that failed by an exception, once until a pass succeeds again.
  void report_failure(const std::string& what);

 private:
  using Changes = std::vector<std::pair<std::string, std::string>>;  // uuid, content hash

  // A document of the bundle, by its folder's name (its uuid).
  struct Document : DocumentState {
    bool dirty = false;          // touched: looked at in the next quiet pass
    bool missing_noted = false;  // its folder was seen once without content.rtf; a second look says so
    // A deleted document: its record goes but for its digest, so one put back unchanged is no change.
    void forget() {
      Document gone;
      gone.digest = std::move(digest);
      *this = std::move(gone);
    }
    bool idle() const { return !dirty && !missing_noted && !observation.since && !digest && !retry && !unsettled; }
  };

  void intake(SteadyInstant now);
  void mark_every_document(SteadyInstant now);
  bool any_dirty() const;
  // Whether the document is held for a later pass (not yet settled, retried, missing once).
  bool document_step(const std::string& uuid, Document& doc, SteadyInstant now, Changes& changes);
  void binder_step(SteadyInstant now, bool data_present);
  void report_io(const FsError& error);  // rule A, with the bundle path
  void change_report(const Changes& changes);
  void presence_check();
  bool renew_watches();                              // whether both folders are watched again
  void report_watch_limit(const std::string& text);  // once per spell
  std::uint64_t epoch() const { return parts_.epoch_cell->load(); }

  WatchThreadParts parts_;
  std::string bundle_text_;
  std::map<std::string, Document> documents_;  // in uuid order, the order they are read in
  WatchSignalCounters counters_;
  ConflictMemory conflicts_;
  std::vector<std::filesystem::path> conflicts_to_report_;
  QuietWait wait_;
  bool binder_flag_ = false;
  FileObservation manifest_observation_;
  RetryRecord manifest_retry_;
  BinderWatchMemory binder_;
  bool missing_ = false;
  bool renew_pending_ = false;   // a watched folder itself went; renewed once it is there again
  bool renewal_failed_ = false;  // reported once; tried again every pass until it succeeds
  bool bundle_renewed_ = false;  // what the renewal under way already holds
  bool data_renewed_ = false;
  bool limit_reported_ = false;  // "watch_limit" went out in this spell
  bool failure_reported_ = false;
  RetryJitter jitter_;
  FolderIdentity bundle_folder_;  // the folders as watched
  FolderIdentity data_folder_;
};

}  // namespace qc::watch
