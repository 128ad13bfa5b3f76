#pragma once
// The inotify calls that meet the per-user watch limit, as a seam under the hub: a test puts a
// refusing kernel in front of the real one, so the limit is met without touching the system's
// setting (which is shared by every program of the user, and not ours to change).
#include <cstdint>
#include <memory>

namespace qc::watch {

class InotifyKernel {
 public:
  virtual ~InotifyKernel() = default;
  // inotify_add_watch: the watch descriptor, or the negated errno of the failure.
  virtual int add_watch(int fd, const char* path, std::uint32_t mask) = 0;
  virtual void remove_watch(int fd, int wd) = 0;
};

// The system's own calls.
std::shared_ptr<InotifyKernel> system_inotify_kernel();

}  // namespace qc::watch
