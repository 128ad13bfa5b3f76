#pragma once
// The Linux notifier: one inotify instance for the whole process (the kernel allows 128 per user
// by default, far fewer than the sources a writer may link), shared by every watch. One reader
// thread reads the instance and only hands events to the handlers; a second thread adds the
// folders that appear inside recursive watches, since inotify itself watches one folder at a time.
//
// A lost event stream (the kernel queue overflowed, or a new folder could not be watched) reaches
// the handlers as an Error, so their loops can look at everything again instead of missing
// a save. Folders that the watch limit keeps out are remembered per subscription and tried again
// on retry_unwatched(): a writer who closes another program, or raises the limit, gets them
// watched without relinking anything.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

#include "watch/inotify_kernel.h"
#include "watch/notifier.h"

namespace qc::watch {

class InotifyHub final : public NotifierFactory, public std::enable_shared_from_this<InotifyHub> {
 public:
  // The hub of the process, or the system's reason why inotify cannot be used. Without a kernel,
  // the system's calls.
  static Result<std::shared_ptr<InotifyHub>> open(std::shared_ptr<InotifyKernel> kernel = nullptr);
  ~InotifyHub() override;
  InotifyHub(const InotifyHub&) = delete;
  InotifyHub& operator=(const InotifyHub&) = delete;

  NotifierOrError create(NotifierCallback callback) override;

  // How many kernel watches are in use (for tests and diagnostics).
  std::size_t kernel_watch_count() const;
  // How many folders the watch limit or their permissions keep out, over every subscription.
  std::size_t unwatched_folder_count() const;

 private:
  friend class InotifyNotifier;
  InotifyHub(std::shared_ptr<InotifyKernel> kernel, int fd, int wake_fd);

  struct Subscription {
    std::uint64_t client = 0;
    std::filesystem::path root;
    bool recursive = false;
    // Folders of a recursive watch that could not be watched for the limit (not their subfolders,
    // which are reached once they are).
    std::set<std::filesystem::path> unwatched;
    // Folders that could not be watched because they cannot be read; tried again alike.
    std::set<std::filesystem::path> unreadable;
  };
  struct Use {
    std::uint64_t sub = 0;
    std::filesystem::path dir;  // the folder under the name it was reached by
  };
  struct ScanJob {
    std::uint64_t sub = 0;
    std::filesystem::path dir;
  };

  // All of these run with mu_ held. The adders answer 0 or the errno of the failed watch.
  int add_folder_locked(std::uint64_t sub, const std::filesystem::path& dir);
  // Folders below `dir` that meet the watch limit are noted as unwatched and the walk goes on.
  int add_tree_locked(std::uint64_t sub, const std::filesystem::path& dir, bool announce);
  // The same without announcing what the folders hold (a watch's start): a level at a time, the
  // level's folders listed on a few threads and watched in listing order on this one.
  int add_tree_quietly_locked(std::uint64_t sub, const std::filesystem::path& dir);
  void note_unwatched_locked(std::uint64_t sub, const std::filesystem::path& dir, int err);
  void note_unreadable_locked(std::uint64_t sub, const std::filesystem::path& dir, int err);
  bool has_unwatched_locked(std::uint64_t client) const;
  void drop_uses_locked(const std::function<bool(const Use&)>& which);
  void deliver_locked(std::uint64_t client, NotifierNotice notice);
  void handle_raw_locked(int wd, std::uint32_t mask, std::uint32_t cookie, const char* name);

  Status watch(std::uint64_t client, const std::filesystem::path& folder, bool recursive);
  Status unwatch(std::uint64_t client, const std::filesystem::path& folder);
  void close_client(std::uint64_t client);
  void retry_unwatched(std::uint64_t client);

  void read_loop();
  void scan_loop();

  const std::shared_ptr<InotifyKernel> kernel_;
  const int fd_;
  const int wake_fd_;
  mutable std::mutex mu_;
  std::uint64_t next_id_ = 1;
  std::unordered_map<std::uint64_t, NotifierCallback> clients_;
  std::unordered_map<std::uint64_t, Subscription> subs_;
  std::unordered_map<int, std::vector<Use>> wds_;
  std::deque<ScanJob> scans_;
  std::condition_variable scan_cv_;
  bool stopping_ = false;
  std::thread reader_;
  std::thread scanner_;
};

// The process's hub, opened on the first watch (so a run that never watches starts no thread),
// and opened again on a later watch when opening failed.
class SharedInotify final : public NotifierFactory {
 public:
  NotifierOrError create(NotifierCallback callback) override;

 private:
  std::mutex mutex_;
  std::shared_ptr<InotifyHub> hub_;
};

}  // namespace qc::watch
