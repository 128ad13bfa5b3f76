#pragma once
// In-memory file system for tests: files, folders, modification times, attributes, file-system
// types per mount point and injected failures per path and operation. Thread-safe, so a watch loop
// on its own thread and the test script can share it.
#include <map>
#include <mutex>

#include "env/file_system.h"
#include "testing/fake_clock.h"
#include "testing/recording_event_sink.h"

namespace qc::testing {

enum class FsOp { Stat, Read, List, Canonical, FilesystemType };

class FakeFileSystem final : public FileSystem {
 public:
  // With a clock, every write stamps the file with the clock's wall time; without one, writes
  // stamp a counter that rises by one second per write, so each write changes the time.
  explicit FakeFileSystem(Clock* clock = nullptr);

  // Writes a file (creating its parent folders); the modification time is taken as above.
  void write_file(const fs::path& path, std::string bytes);
  // Writes with an explicit modification time (a save that keeps the time, clocks before 1970).
  void write_file(const fs::path& path, std::string bytes, ModTime modified);
  void append_file(const fs::path& path, std::string_view bytes);  // a file still being written
  void make_dir(const fs::path& path);                             // with every missing parent
  void remove(const fs::path& path);                               // a file or a whole tree
  void rename(const fs::path& from, const fs::path& to);           // a file or a whole tree
  void set_attributes(const fs::path& path, std::uint32_t attributes);
  void set_modified(const fs::path& path, ModTime modified);
  // A symbolic link: canonical() resolves paths through it, stat/read/list follow it.
  void make_link(const fs::path& link, const fs::path& target);

  // Every path at or below `mount` reports this file-system type (the longest mount wins); the
  // default for everything else is ext4.
  void set_filesystem_type(const fs::path& mount, std::uint64_t type);

  // The next `times` calls of `op` on exactly this path fail with `error` (times < 0: always).
  void fail(const fs::path& path, FsOp op, FsError error, int times = -1);
  void clear_failures();

  bool exists(const fs::path& path) const;
  std::optional<std::string> contents(const fs::path& path) const;
  int calls(FsOp op, const fs::path& path) const;  // how often `op` was asked for this path

  FsResult<FileStat> stat(const fs::path& path) const override;
  FsResult<std::string> read(const fs::path& path) const override;
  FsResult<std::vector<fs::path>> list(const fs::path& folder) const override;
  FsResult<fs::path> canonical(const fs::path& path) const override;
  FsResult<std::uint64_t> filesystem_type(const fs::path& path) const override;
  // Open files read what the file held when it was opened. Reads (open_file, open_below of a
  // file) take the failures injected for FsOp::Read, stat_below those for FsOp::Stat.
  FsResult<OpenFile> open_folder(const fs::path& folder) const override;
  FsResult<FileStat> stat_below(const OpenFile& folder, const fs::path& relative) const override;
  FsResult<OpenFile> open_below(const OpenFile& folder, const fs::path& name, OpenAs as) const override;
  FsResult<OpenFile> open_file(const fs::path& path) const override;
  FsResult<FileStat> stat_open(const OpenFile& file) const override;
  FsResult<std::size_t> read_open(const OpenFile& file, char* into, std::size_t room) const override;

  static constexpr std::uint64_t kExt4 = 0xEF53;

 private:
  struct Node {
    FileType type = FileType::Regular;
    std::string bytes;
    ModTime modified;
    std::uint32_t attributes = 0;
    fs::path link_target;     // non-empty for a link
    std::uint64_t inode = 0;  // kept by a rename, new for a node made again
  };
  struct Failure {
    FsError error;
    int remaining;
  };
  struct Opened {
    std::string key;
    FileStat stat;
    std::string bytes;
    std::size_t offset = 0;
  };

  static std::string key(const fs::path& path);
  std::optional<std::string> resolve(const std::string& k, int depth = 0) const;  // links
  ModTime next_time();
  void make_dir_locked(const std::string& k);
  Node& regular_file_locked(const fs::path& path);
  std::optional<FsError> injected(FsOp op, const fs::path& path) const;
  FileStat stat_of(const Node& n) const;
  FsResult<OpenFile> open_locked(const std::string& resolved_key) const;
  void close(int id) const noexcept override;

  mutable std::mutex mutex_;
  Clock* clock_;
  std::uint64_t counter_seconds_ = 1'700'000'000;
  std::uint64_t next_inode_ = 1;
  std::map<std::string, Node> nodes_;  // key: lexically normal generic path
  std::map<std::string, std::uint64_t> fs_types_;
  mutable std::map<std::pair<std::string, FsOp>, Failure> failures_;
  mutable std::map<std::pair<std::string, FsOp>, int> calls_;
  mutable std::map<int, Opened> open_;
  mutable int next_open_ = 1;
};

}  // namespace qc::testing
