/*
 * Wraps another file system and forwards calls to it, returning a scripted error instead when one
 * applies. Checked calls pass through fault(), which numbers them per operation and looks for a
 * fault on the path, then for one on the number. Opening a folder and using an open file are
 * forwarded unchecked.
 */
#include "testing/faulty_file_system.h"

namespace qc::testing {

void FaultyFileSystem::fail_nth(FsOp op, int n, FsError error) {
  std::lock_guard lock(mutex_);
  // Counts from now: after three reads, n = 1 fails the fourth. A second call for the same
  // operation replaces the first.
  nth_.insert_or_assign(op, std::make_pair(counts_[op] + n, std::move(error)));
}

void FaultyFileSystem::fail_path(FsOp op, const fs::path& path, FsError error) {
  std::lock_guard lock(mutex_);
  paths_.insert_or_assign({op, path.lexically_normal().string()}, std::move(error));
}

void FaultyFileSystem::clear() {
  std::lock_guard lock(mutex_);
  // The counts stay, which does no harm because fail_nth adds to the current one.
  nth_.clear();
  paths_.clear();
}

std::optional<FsError> FaultyFileSystem::fault(FsOp op, const fs::path& path) const {
  std::lock_guard lock(mutex_);
  const int count = ++counts_[op];
  auto p = paths_.find({op, path.lexically_normal().string()});
  // A path fault lasts until cleared and wins over a numbered one. If both fall on the same call,
  // the numbered one is spent unseen, as the count has moved on.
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
FsResult<std::string> FaultyFileSystem::read_at_most(const fs::path& path, std::uint64_t max_bytes) const {
  // Shares one count with read, open_file and open_below for files.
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

FsResult<OpenFile> FaultyFileSystem::open_folder(const fs::path& folder) const { return inner_->open_folder(folder); }
FsResult<FileStat> FaultyFileSystem::stat_below(const OpenFile& folder, const fs::path& relative) const {
  // Matched on the relative path as passed, so fail_path must name "b/c" here, not the full path.
  if (auto e = fault(FsOp::Stat, relative)) return *e;
  return inner_->stat_below(folder, relative);
}
FsResult<OpenFile> FaultyFileSystem::open_below(const OpenFile& folder, const fs::path& name, OpenAs as) const {
  if (as == OpenAs::File) {
    if (auto e = fault(FsOp::Read, name)) return *e;
  }
  return inner_->open_below(folder, name, as);
}
FsResult<OpenFile> FaultyFileSystem::open_file(const fs::path& path) const {
  if (auto e = fault(FsOp::Read, path)) return *e;
  return inner_->open_file(path);
}
FsResult<FileStat> FaultyFileSystem::stat_open(const OpenFile& file) const { return inner_->stat_open(file); }
FsResult<std::size_t> FaultyFileSystem::read_open(const OpenFile& file, char* into, std::size_t room) const {
  return inner_->read_open(file, into, room);
}

}  // namespace qc::testing
