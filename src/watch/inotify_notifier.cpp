#include "watch/inotify_notifier.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <unordered_set>

#include "common/panic.h"
#include "common/paths.h"
#include "readers/parallel_reads.h"

namespace qc::watch {

namespace fs = std::filesystem;

namespace {

// Access events are left out on purpose: the loops ignore them, and reading a manuscript would
// otherwise wake every watch of its folder. IN_EXCL_UNLINK keeps unlinked files quiet.
constexpr std::uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_DELETE_SELF | IN_MOVE_SELF | IN_EXCL_UNLINK | IN_ONLYDIR;

// The per-user watch limit (ENOSPC) or the kernel's memory for watches (ENOMEM): no folder can be
// watched until watches are freed, so the folder is kept for a later try rather than failing.
bool is_watch_limit(int err) { return err == ENOSPC || err == ENOMEM; }

std::string watch_limit_text(int err) {
  if (err == ENOMEM) {
    return "the system has no memory left for more inotify watches, so some folders of this project are not "
           "watched; they are watched as soon as watches are freed";
  }
  return "the inotify watch limit (fs.inotify.max_user_watches) is reached, so some folders of this project are "
         "not watched; they are watched as soon as watches are freed or the limit is raised";
}

class SystemInotifyKernel final : public InotifyKernel {
 public:
  int add_watch(int fd, const char* path, std::uint32_t mask) override {
    int wd = inotify_add_watch(fd, path, mask);
    return wd < 0 ? -errno : wd;
  }
  void remove_watch(int fd, int wd) override { inotify_rm_watch(fd, wd); }
};

std::string os_error_text(int err) {
  if (err == ENOSPC) {
    return "the inotify watch limit is reached (fs.inotify.max_user_watches); raise it to watch more folders";
  }
  return std::system_category().message(err) + " (os error " + std::to_string(err) + ")";
}

// The kind words of the failures a watch can meet; ENOSPC from inotify_add_watch is the per-user
// watch limit, not a full disk.
std::string os_error_debug(int err) {
  const char* kind = "Other";
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      kind = "NotFound";
      break;
    case EACCES:
    case EPERM:
      kind = "PermissionDenied";
      break;
    case ENOSPC:
      kind = "WatchLimit";
      break;
    case EMFILE:
    case ENFILE:
      kind = "TooManyOpenFiles";
      break;
    case ENOMEM:
      kind = "OutOfMemory";
      break;
    default:
      break;
  }
  return "Os { code: " + std::to_string(err) + ", kind: " + kind + " }";
}

bool vanished(int err) { return err == ENOENT || err == ENOTDIR; }

// A folder whose permissions keep it from being read: it may be given back its permissions at any
// time (a sync client finishing, the writer fixing it), so it waits to be tried again.
bool unreadable(int err) { return err == EACCES || err == EPERM; }

// Renames count as modifications (of the name), as a writer's "save to a temporary file and
// rename it over the original" must read as a change of the original.
WatchEvent translate(std::uint32_t mask, fs::path path) {
  WatchEvent ev;
  ev.paths.push_back(std::move(path));
  if (mask & IN_CREATE) {
    ev.kind = WatchEventKind::Create;
  } else if (mask & (IN_DELETE | IN_DELETE_SELF)) {
    ev.kind = WatchEventKind::Remove;
  } else if (mask & (IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO | IN_MOVE_SELF)) {
    ev.kind = WatchEventKind::Modify;
  } else {
    ev.kind = WatchEventKind::Other;
  }
  return ev;
}

}  // namespace

class InotifyNotifier final : public Notifier {
 public:
  InotifyNotifier(std::shared_ptr<InotifyHub> hub, std::uint64_t id) : hub_(std::move(hub)), id_(id) {}
  ~InotifyNotifier() override { hub_->close_client(id_); }
  Status watch(const fs::path& folder, bool recursive) override { return hub_->watch(id_, folder, recursive); }
  Status unwatch(const fs::path& folder) override { return hub_->unwatch(id_, folder); }
  void retry_unwatched() override { hub_->retry_unwatched(id_); }

 private:
  std::shared_ptr<InotifyHub> hub_;
  std::uint64_t id_;
};

std::shared_ptr<InotifyKernel> system_inotify_kernel() { return std::make_shared<SystemInotifyKernel>(); }

Result<std::shared_ptr<InotifyHub>> InotifyHub::open(std::shared_ptr<InotifyKernel> kernel) {
  if (!kernel) kernel = system_inotify_kernel();
  int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return fail("cannot create an inotify instance: " + os_error_text(errno));
  int wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake < 0) {
    int err = errno;
    ::close(fd);
    return fail("cannot create an event descriptor: " + os_error_text(err));
  }
  std::shared_ptr<InotifyHub> hub(new InotifyHub(std::move(kernel), fd, wake));
  try {
    hub->reader_ = std::thread([h = hub.get()] { run_guarded([h] { h->read_loop(); }); });
    hub->scanner_ = std::thread([h = hub.get()] { run_guarded([h] { h->scan_loop(); }); });
  } catch (const std::system_error& e) {
    return fail(std::string("cannot start the notifier thread: ") + e.what());
  }
  return hub;
}

InotifyHub::InotifyHub(std::shared_ptr<InotifyKernel> kernel, int fd, int wake_fd)
    : kernel_(std::move(kernel)), fd_(fd), wake_fd_(wake_fd) {}

InotifyHub::~InotifyHub() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(wake_fd_, &one, sizeof one);
  scan_cv_.notify_all();
  for (std::thread* t : {&reader_, &scanner_}) {
    if (!t->joinable()) continue;
    if (t->get_id() == std::this_thread::get_id()) {
      t->detach();
    } else {
      t->join();
    }
  }
  ::close(fd_);
  ::close(wake_fd_);
}

NotifierOrError InotifyHub::create(NotifierCallback callback) {
  std::uint64_t id;
  {
    std::lock_guard lock(mu_);
    if (stopping_) return fail("the notifier is shutting down");
    id = next_id_++;
    clients_.emplace(id, std::move(callback));
  }
  return std::unique_ptr<Notifier>(new InotifyNotifier(shared_from_this(), id));
}

std::size_t InotifyHub::kernel_watch_count() const {
  std::lock_guard lock(mu_);
  return wds_.size();
}

std::size_t InotifyHub::unwatched_folder_count() const {
  std::lock_guard lock(mu_);
  std::size_t n = 0;
  for (const auto& [id, s] : subs_) n += s.unwatched.size() + s.unreadable.size();
  return n;
}

int InotifyHub::add_folder_locked(std::uint64_t sub, const fs::path& dir) {
  int wd = kernel_->add_watch(fd_, dir.c_str(), kMask);
  if (wd < 0) return -wd;
  auto& uses = wds_[wd];
  bool known = std::any_of(uses.begin(), uses.end(), [&](const Use& u) { return u.sub == sub && u.dir == dir; });
  if (!known) uses.push_back({sub, dir});
  return 0;
}

int InotifyHub::add_tree_locked(std::uint64_t sub, const fs::path& dir, bool announce) {
  if (int err = add_folder_locked(sub, dir)) return err;
  auto client = subs_.at(sub).client;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    // The listing's own entry type where the file system gives one: a look at every entry
    // was a second call per document folder of a bundle.
    std::error_code sec;
    const bool is_dir = !it->is_symlink(sec) && it->is_directory(sec);
    if (announce) {
      // Files written into a new folder before its watch existed would otherwise go unseen.
      WatchEvent ev;
      ev.paths.push_back(it->path());
      ev.kind = WatchEventKind::Create;
      deliver_locked(client, std::move(ev));
    }
    if (!is_dir) continue;
    const int err = add_tree_locked(sub, it->path(), announce);
    if (err == 0 || vanished(err)) continue;
    if (unreadable(err)) {
      note_unreadable_locked(sub, it->path(), err);
      continue;
    }
    if (!is_watch_limit(err)) return err;
    note_unwatched_locked(sub, it->path(), err);
  }
  return 0;
}

int InotifyHub::add_tree_quietly_locked(std::uint64_t sub, const fs::path& dir) {
  if (int err = add_folder_locked(sub, dir)) return err;
  // Each folder is listed only once its own watch is there, so a folder made meanwhile is either
  // in the listing or reported by that watch. A bundle's thousands of document folders are one
  // level: their listings (all system calls) go a few at a time, the watches one by one.
  std::vector<fs::path> level{dir};
  while (!level.empty()) {
    std::vector<std::vector<fs::path>> below(level.size());
    struct NoState {};
    readers::read_in_parallel<NoState>(level.size(), [&](std::size_t i, NoState&) {
      std::error_code ec;
      for (fs::directory_iterator it(level[i], ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code sec;
        if (!it->is_symlink(sec) && it->is_directory(sec)) below[i].push_back(it->path());
      }
    });
    std::vector<fs::path> next;
    for (auto& folders : below) {
      for (auto& folder : folders) {
        const int err = add_folder_locked(sub, folder);
        if (err == 0) {
          next.push_back(std::move(folder));
        } else if (unreadable(err)) {
          note_unreadable_locked(sub, folder, err);
        } else if (is_watch_limit(err)) {
          note_unwatched_locked(sub, folder, err);
        } else if (!vanished(err)) {
          return err;
        }
      }
    }
    level = std::move(next);
  }
  return 0;
}

bool InotifyHub::has_unwatched_locked(std::uint64_t client) const {
  return std::any_of(subs_.begin(), subs_.end(),
                     [&](const auto& s) { return s.second.client == client && !s.second.unwatched.empty(); });
}

void InotifyHub::note_unwatched_locked(std::uint64_t sub, const fs::path& dir, int err) {
  auto s = subs_.find(sub);
  if (s == subs_.end()) return;
  const auto client = s->second.client;
  // One report while any folder of the watch is out: a limit met by a hundred new folders, or
  // met again on every retry, is one problem for the writer.
  const bool first = !has_unwatched_locked(client);
  s->second.unwatched.insert(dir);
  if (first) deliver_locked(client, fail(watch_limit_text(err), kNotifierWatchLimit));
}

void InotifyHub::note_unreadable_locked(std::uint64_t sub, const fs::path& dir, int err) {
  auto s = subs_.find(sub);
  if (s == subs_.end() || !s->second.unreadable.insert(dir).second) return;
  deliver_locked(s->second.client,
                 UnreadableFolder{dir, "the folder " + dir.string() + " cannot be read (" + os_error_text(err) +
                                           "), so it is not watched; it is watched once it can be read"});
}

void InotifyHub::retry_unwatched(std::uint64_t client) {
  std::lock_guard lock(mu_);
  for (auto& [id, s] : subs_) {
    if (s.client != client || s.unreadable.empty()) continue;
    const std::vector<fs::path> todo(s.unreadable.begin(), s.unreadable.end());
    for (const auto& dir : todo) {
      const int err = add_tree_locked(id, dir, true);
      if (unreadable(err)) continue;  // still refused; said once already
      s.unreadable.erase(dir);
      if (is_watch_limit(err)) {
        note_unwatched_locked(id, dir, err);
      } else if (err != 0 && !vanished(err)) {
        deliver_locked(client, fail(os_error_text(err), kNotifierEventsLost));
      }
    }
  }
  for (auto& [id, s] : subs_) {
    if (s.client != client || s.unwatched.empty()) continue;
    // A copy, since the walk notes the subfolders it cannot watch; each folder stays noted until
    // it is watched, so a subfolder failing meanwhile never counts as a first failure.
    const std::vector<fs::path> todo(s.unwatched.begin(), s.unwatched.end());
    for (const auto& dir : todo) {
      const int err = add_tree_locked(id, dir, true);
      if (is_watch_limit(err)) return;  // still no watch to give: the rest would fail alike
      s.unwatched.erase(dir);
      // Watchable no more for another reason: events were lost there, as in the scanner.
      if (err != 0 && !vanished(err)) deliver_locked(client, fail(os_error_text(err), kNotifierEventsLost));
    }
  }
}

void InotifyHub::drop_uses_locked(const std::function<bool(const Use&)>& which) {
  for (auto it = wds_.begin(); it != wds_.end();) {
    auto& uses = it->second;
    uses.erase(std::remove_if(uses.begin(), uses.end(), which), uses.end());
    if (uses.empty()) {
      kernel_->remove_watch(fd_, it->first);
      it = wds_.erase(it);
    } else {
      ++it;
    }
  }
}

void InotifyHub::deliver_locked(std::uint64_t client, NotifierNotice notice) {
  auto it = clients_.find(client);
  if (it == clients_.end()) return;
  try {
    it->second(std::move(notice));
  } catch (...) {
    // A handler only queues; should it ever throw, the other watches must keep their events.
  }
}

Status InotifyHub::watch(std::uint64_t client, const fs::path& folder, bool recursive) {
  std::lock_guard lock(mu_);
  std::uint64_t sub = next_id_++;
  subs_.emplace(sub, Subscription{client, folder, recursive});
  int err = recursive ? add_tree_quietly_locked(sub, folder) : add_folder_locked(sub, folder);
  if (err == 0) return {};
  drop_uses_locked([sub](const Use& u) { return u.sub == sub; });
  subs_.erase(sub);
  return notifier_failure(os_error_text(err), os_error_debug(err), is_watch_limit(err));
}

Status InotifyHub::unwatch(std::uint64_t client, const fs::path& folder) {
  std::lock_guard lock(mu_);
  std::unordered_set<std::uint64_t> gone;
  for (auto it = subs_.begin(); it != subs_.end();) {
    if (it->second.client == client && it->second.root == folder) {
      gone.insert(it->first);
      it = subs_.erase(it);
    } else {
      ++it;
    }
  }
  if (gone.empty()) return notifier_failure("the folder is not watched");
  drop_uses_locked([&](const Use& u) { return gone.count(u.sub) != 0; });
  return {};
}

void InotifyHub::close_client(std::uint64_t client) {
  std::lock_guard lock(mu_);
  clients_.erase(client);
  std::unordered_set<std::uint64_t> gone;
  for (auto it = subs_.begin(); it != subs_.end();) {
    if (it->second.client == client) {
      gone.insert(it->first);
      it = subs_.erase(it);
    } else {
      ++it;
    }
  }
  if (!gone.empty()) drop_uses_locked([&](const Use& u) { return gone.count(u.sub) != 0; });
}

void InotifyHub::handle_raw_locked(int wd, std::uint32_t mask, std::uint32_t, const char* name) {
  if (mask & IN_Q_OVERFLOW) {
    for (auto& [id, handler] : clients_) {
      deliver_locked(id, fail("the inotify event queue overflowed; events were lost", kNotifierEventsLost));
    }
    return;
  }
  auto it = wds_.find(wd);
  if (it == wds_.end()) return;
  const bool named = name != nullptr && *name != '\0';
  if (!named && (mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF))) {
    // A watched root deleted (and perhaps put back at once) or replaced by a rename leaves a watch
    // on a folder that is no longer there under that name: every later save would go unseen, so
    // its owner is told to watch again.
    for (const auto& u : it->second) {
      auto s = subs_.find(u.sub);
      if (s == subs_.end() || s->second.root != u.dir) continue;
      deliver_locked(s->second.client,
                     fail("the watched folder was removed or replaced: " + u.dir.string(), kNotifierRootLost));
    }
    it = wds_.find(wd);  // delivery may change the table
    if (it == wds_.end()) return;
  }
  if (mask & IN_IGNORED) {
    wds_.erase(it);  // the kernel dropped the watch (folder deleted or unmounted)
    return;
  }
  const std::vector<Use> uses = it->second;  // delivery may change the table
  for (const auto& u : uses) {
    auto s = subs_.find(u.sub);
    if (s == subs_.end()) continue;
    fs::path p = named ? u.dir / name : u.dir;
    deliver_locked(s->second.client, translate(mask, p));
    if (!s->second.recursive || !named || !(mask & IN_ISDIR)) continue;
    if (mask & (IN_CREATE | IN_MOVED_TO)) {
      scans_.push_back({u.sub, p});
      scan_cv_.notify_one();
    } else if (mask & IN_MOVED_FROM) {
      const auto sub = u.sub;
      drop_uses_locked([&](const Use& x) { return x.sub == sub && path_within(x.dir, p); });
    }
  }
}

void InotifyHub::read_loop() {
  alignas(inotify_event) char buf[64 * 1024];
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    int r = ::poll(fds, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return;
    }
    std::lock_guard lock(mu_);
    for (ssize_t off = 0; off + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
      auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
      handle_raw_locked(ev->wd, ev->mask, ev->cookie, ev->len ? ev->name : nullptr);
      off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
    }
  }
}

void InotifyHub::scan_loop() {
  std::unique_lock lock(mu_);
  for (;;) {
    scan_cv_.wait(lock, [this] { return stopping_ || !scans_.empty(); });
    if (stopping_) return;
    ScanJob job = std::move(scans_.front());
    scans_.pop_front();
    auto s = subs_.find(job.sub);
    if (s == subs_.end()) continue;
    auto client = s->second.client;
    try {
      const int err = add_tree_locked(job.sub, job.dir, true);
      if (is_watch_limit(err)) {
        note_unwatched_locked(job.sub, job.dir, err);
      } else if (unreadable(err)) {
        note_unreadable_locked(job.sub, job.dir, err);
      } else if (err != 0 && !vanished(err)) {
        // The folder exists but is not watched: its changes would go unseen, so the watch rescans.
        deliver_locked(client, fail(os_error_text(err), kNotifierEventsLost));
      }
    } catch (const std::exception& e) {
      deliver_locked(client, fail(e.what(), kNotifierEventsLost));
    }
  }
}

NotifierOrError SharedInotify::create(NotifierCallback callback) {
  std::shared_ptr<InotifyHub> hub;
  {
    std::lock_guard lock(mutex_);
    if (!hub_) {
      auto opened = InotifyHub::open();
      if (!opened) return std::move(opened).take_error();
      hub_ = std::move(opened).value();
    }
    hub = hub_;
  }
  return hub->create(std::move(callback));
}

}  // namespace qc::watch
