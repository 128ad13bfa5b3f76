#pragma once
// A wrapper that forwards every call to another file system and fails chosen calls: the N-th call
// of an operation, or every call on one path. Turns "access refused" (the machines run as root, so
// chmod cannot) and "disk gone" into ordinary tests over the real file system.
#include <map>
#include <memory>
#include <mutex>

#include "testing/fake_file_system.h"

namespace qc::testing {

class FaultyFileSystem final : public FileSystem {
 public:
  explicit FaultyFileSystem(std::shared_ptr<const FileSystem> inner) : inner_(std::move(inner)) {}

  // The n-th call (1-based, counted from now) of `op`, on any path, fails with `error`.
  void fail_nth(FsOp op, int n, FsError error);
  // Every call of `op` on exactly this path fails with `error` until cleared.
  void fail_path(FsOp op, const fs::path& path, FsError error);
  void clear();

  FsResult<FileStat> stat(const fs::path& path) const override;
  FsResult<std::string> read(const fs::path& path) const override;
  FsResult<std::string> read_at_most(const fs::path& path, std::uint64_t max_bytes) const override;
  FsResult<std::vector<fs::path>> list(const fs::path& folder) const override;
  FsResult<fs::path> canonical(const fs::path& path) const override;
  FsResult<std::uint64_t> filesystem_type(const fs::path& path) const override;
  // The open files are the inner file system's. Opening a file to read counts as FsOp::Read (a
  // path fault matches open_file's path; open_below, which has only a name, takes the n-th
  // faults), stat_below as FsOp::Stat.
  FsResult<OpenFile> open_folder(const fs::path& folder) const override;
  FsResult<FileStat> stat_below(const OpenFile& folder, const fs::path& relative) const override;
  FsResult<OpenFile> open_below(const OpenFile& folder, const fs::path& name, OpenAs as) const override;
  FsResult<OpenFile> open_file(const fs::path& path) const override;
  FsResult<FileStat> stat_open(const OpenFile& file) const override;
  FsResult<std::size_t> read_open(const OpenFile& file, char* into, std::size_t room) const override;

 protected:
  void close(int) const noexcept override {}  // never called: the inner file system owns its files

 private:
  std::optional<FsError> fault(FsOp op, const fs::path& path) const;

  std::shared_ptr<const FileSystem> inner_;
  mutable std::mutex mutex_;
  mutable std::map<FsOp, int> counts_;
  std::map<FsOp, std::pair<int, FsError>> nth_;
  std::map<std::pair<FsOp, std::string>, FsError> paths_;
};

}  // namespace qc::testing
