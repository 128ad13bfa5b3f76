#pragma once
// The machine's file system, except that the files a test picks carry the cloud-only placeholder
// attributes, which Linux never reports: the placeholder refusals read real files otherwise.
#include <functional>
#include <map>
#include <mutex>

#include "env/file_system.h"

namespace qc::testing {

class PlaceholderFileSystem final : public FileSystem {
 public:
  using Pick = std::function<bool(const fs::path&)>;
  explicit PlaceholderFileSystem(Pick placeholder) : placeholder_(std::move(placeholder)) {}
  // Every file whose path contains `part` is a placeholder.
  explicit PlaceholderFileSystem(std::string part);

  FsResult<FileStat> stat(const fs::path& path) const override { return marked(machine_.stat(path), path); }
  FsResult<std::string> read(const fs::path& path) const override { return machine_.read(path); }
  FsResult<std::vector<fs::path>> list(const fs::path& folder) const override { return machine_.list(folder); }
  FsResult<fs::path> canonical(const fs::path& path) const override { return machine_.canonical(path); }
  FsResult<std::uint64_t> filesystem_type(const fs::path& path) const override {
    return machine_.filesystem_type(path);
  }
  FsResult<OpenFile> open_folder(const fs::path& folder) const override;
  FsResult<FileStat> stat_below(const OpenFile& folder, const fs::path& relative) const override;
  FsResult<OpenFile> open_below(const OpenFile& folder, const fs::path& name, OpenAs as) const override;
  FsResult<OpenFile> open_file(const fs::path& path) const override { return machine_.open_file(path); }
  FsResult<FileStat> stat_open(const OpenFile& file) const override { return machine_.stat_open(file); }
  FsResult<std::size_t> read_open(const OpenFile& file, char* into, std::size_t room) const override {
    return machine_.read_open(file, into, room);
  }

 protected:
  void close(int) const noexcept override {}  // never called: the machine's file system owns its files

 private:
  FsResult<FileStat> marked(FsResult<FileStat> st, const fs::path& path) const;
  FsResult<OpenFile> remember(FsResult<OpenFile> folder, fs::path path) const;

  PosixFileSystem machine_;
  Pick placeholder_;
  mutable std::mutex mutex_;
  mutable std::map<int, fs::path> folders_;  // the path each open folder was opened by
};

}  // namespace qc::testing
