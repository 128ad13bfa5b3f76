#pragma once
// The watcher thread's loop of one Final Draft file: at most one read per settled save, a
// "fdx:changes-detected" when the file's digest changed, and the file's disappearance and return.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "watch/document_state.h"
#include "watch/folder_identity.h"
#include "watch/retry.h"
#include "watch/settle.h"
#include "watch/watch_start.h"

namespace qc::watch {

inline constexpr Nanos kFdxQuietPeriod = std::chrono::seconds(2);

class FdxWatchLoop {
 public:
  explicit FdxWatchLoop(WatchThreadParts parts);

  // One pass, ending with its 500 ms pause; false once a stop message has arrived (nothing done).
  bool pass();
  // Reports a pass that failed by an exception, once until a pass succeeds again.
  void report_failure(const std::string& what);

 private:
  void intake(SteadyInstant now);
  void end_of_pass();
  bool rearm_folder_watch();  // whether the folder is watched again
  void follow_link();         // the link may point elsewhere now
  // The folder of the link's target when it is not the file's own folder; else empty.
  std::filesystem::path target_folder() const;
  std::uint64_t epoch() const { return parts_.epoch_cell->load(); }

  WatchThreadParts parts_;
  std::string key_;  // the path as text: the path of every event
  DocumentState file_;
  WatchSignalCounters counters_;
  ConflictMemory conflicts_;
  std::vector<std::filesystem::path> pending_conflicts_;
  QuietWait wait_;
  bool missing_ = false;
  bool rewatch_pending_ = false;  // the folder itself went; watched again once it is there
  bool rewatch_failed_ = false;   // reported once; tried again every pass until it succeeds
  bool failure_reported_ = false;
  RetryJitter jitter_;
  FolderIdentity folder_;         // the file's folder as watched
  FolderIdentity target_folder_;  // the link target's folder, when it has a watch of its own
};

}  // namespace qc::watch
