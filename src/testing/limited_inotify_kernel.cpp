#include "testing/limited_inotify_kernel.h"

namespace qc::testing {

int LimitedInotifyKernel::add_watch(int fd, const char* path, std::uint32_t mask) {
  std::lock_guard lock(mutex_);
  // A folder watched again gets its old descriptor back and costs no new watch, as in the kernel;
  // only a new descriptor is weighed against the limit, and given back when it would pass it.
  const int wd = system_->add_watch(fd, path, mask);
  if (wd < 0 || held_.count(wd) != 0) return wd;
  if (held_.size() >= limit_) {
    system_->remove_watch(fd, wd);
    ++refusals_;
    return -refusal_;
  }
  held_.insert(wd);
  return wd;
}

void LimitedInotifyKernel::remove_watch(int fd, int wd) {
  std::lock_guard lock(mutex_);
  held_.erase(wd);
  system_->remove_watch(fd, wd);
}

void LimitedInotifyKernel::set_limit(std::size_t limit) {
  std::lock_guard lock(mutex_);
  limit_ = limit;
}

std::size_t LimitedInotifyKernel::refusals() const {
  std::lock_guard lock(mutex_);
  return refusals_;
}

}  // namespace qc::testing
