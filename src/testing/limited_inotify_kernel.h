#pragma once
// An inotify kernel with a watch limit of its own: it forwards to the system's calls while fewer
// than `limit` watches are held, and refuses further ones with `refusal` (ENOSPC, the per-user
// limit, unless told otherwise). Tests meet the limit with it without touching the system's.
#include <cerrno>
#include <cstddef>
#include <memory>
#include <mutex>
#include <set>

#include "watch/inotify_kernel.h"

namespace qc::testing {

class LimitedInotifyKernel final : public watch::InotifyKernel {
 public:
  explicit LimitedInotifyKernel(std::size_t limit, int refusal = ENOSPC) : limit_(limit), refusal_(refusal) {}

  int add_watch(int fd, const char* path, std::uint32_t mask) override;
  void remove_watch(int fd, int wd) override;

  void set_limit(std::size_t limit);
  std::size_t refusals() const;

 private:
  const std::shared_ptr<watch::InotifyKernel> system_ = watch::system_inotify_kernel();
  mutable std::mutex mutex_;
  std::size_t limit_;
  const int refusal_;
  std::set<int> held_;
  std::size_t refusals_ = 0;
};

}  // namespace qc::testing
