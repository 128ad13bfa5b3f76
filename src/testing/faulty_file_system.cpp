#include "testing/faulty_file_system.h"

namespace qc::watch {

void FaultyFileSystem::fail_nth(FsOp op, int n, FsError error) {
  std::lock_guard lock(mutex_);
  nth_.insert_or_assign(op, std::make_pair(counts_[op] + n, std::move(error)));
}

void FaultyFileSystem::fail_path(FsOp op, const fs::path& path, FsError error) {
  std::lock_guard lock(mutex_);
  paths_.insert_or_assign({op, path.lexically_normal().string()}, std::move(error));
}

void FaultyFileSystem::clear() {
  std::lock_guard lock(mutex_);
  nth_.clear();
  paths_.clear();
}

std::optional<FsError> FaultyFileSystem::fault(FsOp op, const fs::path& path) const {
  std::lock_guard lock(mutex_);
  const int count = ++counts_[op];
  auto p = paths_.find({op, path.lexically_normal().string()});
  if (p != paths_.end()) return p->second;
  auto n = nth_.find(op);
  if (n != nth_.end() && n->second.first == count) return n->second.second;
  return std::nullopt;
}

FsResult<FileStat> FaultyFileSystem::stat(const fs::path& path) const {
  if (auto e = fault(FsOp::Stat, path)) return *e;
  return inner_->stat(path);
}
FsResult<std::string> FaultyFileSystem::read(const fs::path& path) const {
  if (auto e = fault(FsOp::Read, path)) return *e;
  return inner_->read(path);
}
FsResult<std::string> FaultyFileSystem::read_at_most(const fs::path& path,
                                                     std::uint64_t max_bytes) const {
  if (auto e = fault(FsOp::Read, path)) return *e;
  return inner_->read_at_most(path, max_bytes);
}
FsResult<std::vector<fs::path>> FaultyFileSystem::list(const fs::path& folder) const {
  if (auto e = fault(FsOp::List, folder)) return *e;
  return inner_->list(folder);
}
FsResult<fs::path> FaultyFileSystem::canonical(const fs::path& path) const {
  if (auto e = fault(FsOp::Canonical, path)) return *e;
  return inner_->canonical(path);
}
FsResult<std::uint64_t> FaultyFileSystem::filesystem_type(const fs::path& path) const {
  if (auto e = fault(FsOp::FilesystemType, path)) return *e;
  return inner_->filesystem_type(path);
}

}  // namespace qc::watch
