#pragma once
// The one guarded way of writing into the data folder (the store, the web view's storage, the
// debug log, the markers, the install id, the tray icon). The folder holds what only this user
// may read, and anyone who could plant a link in it would have our writes land where the link
// points: so the folder itself must be a real folder of this user, closed to others (a link to
// such a folder is followed, as the data folder may be kept elsewhere), and every name inside it
// is opened relative to the open folder without following a link at the last step. A refused
// link is reported once per name on standard error and in the log, and the write fails with
// ELOOP; callers go on without that file. Callable from any thread.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace qc {

enum class WriteMode { Replace, Append };

class PrivateFolder {
 public:
  // Makes `folder` and each missing parent 0700, opens it, and checks that it is a folder this
  // user owns; its group and other bits are taken off. EACCES when another user owns it.
  explicit PrivateFolder(const std::filesystem::path& folder);
  // The folder `name` inside `parent`, made 0700 when missing; ELOOP when a link is in its place.
  PrivateFolder(const PrivateFolder& parent, std::string_view name);
  ~PrivateFolder();
  PrivateFolder(PrivateFolder&& other) noexcept;
  PrivateFolder& operator=(PrivateFolder&&) = delete;
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;

  bool ok() const { return fd_ >= 0; }
  const std::error_code& error() const { return error_; }
  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  void check_open(int fd);

  std::filesystem::path path_;
  int fd_ = -1;
  std::error_code error_;
};

// Opens `name` in the folder with `flags` (O_WRONLY or O_RDWR, O_APPEND or O_TRUNC as wanted),
// created 0600 when missing, never through a link. The file must be a regular file of this user;
// one open to others is closed. Returns the descriptor, or -1 with `error` set.
int open_private_file(const PrivateFolder& folder, std::string_view name, int flags, std::error_code& error);

// The whole write of `bytes` into `file` through open_private_file, its folder opened (and made)
// as a PrivateFolder. Append puts the bytes at the end in one write, so that lines of different
// threads and processes never interleave.
std::error_code write_private_file(const std::filesystem::path& file, std::string_view bytes, WriteMode mode);

// Makes an empty private file when missing (SQLite reads an empty file as a new database), or
// checks and tightens the one there.
std::error_code make_private_file(const std::filesystem::path& file);

// The whole file, never through a link; none when it cannot be opened or read.
std::optional<std::string> read_private_file(const std::filesystem::path& file);

}  // namespace qc
