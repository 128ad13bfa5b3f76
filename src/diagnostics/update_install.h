#pragma once
// Installing a verified update on Linux: the update file is a tar archive of the program's install
// folder. It is unpacked into a new sibling folder, which is then swapped in with one atomic
// rename, so a failure at any step leaves the installed program as it was. The build it replaced
// stays beside it until the new build has started, so a build that cannot start is undone.
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"

namespace qc::diagnostics {

// The file that marks a folder as the program's own install folder (shipped in every release
// archive). Without it the program was installed by a package manager, which owns its updates.
inline constexpr std::string_view kInstallMarker = "quenbrix-companion.install";

// Unpacks `archive` (ustar, GNU long names and pax paths; regular files and folders only, every
// name relative and inside) into `target`, which must not exist yet.
Status unpack_update_archive(std::string_view archive, const std::filesystem::path& target);

// The install folder, resolved, when an update may replace it: it carries the install marker and
// both it and the folder holding it are writable. Checked before anything is downloaded.
Result<std::filesystem::path> update_install_folder(const std::filesystem::path& install_dir);

// Replaces `install_dir` with the contents of `archive`. The archive must carry the install marker
// and `program` (the running program's file name) as a regular executable file, and the folder
// must be ours and writable; otherwise nothing changes. The replaced build is kept as the previous
// build.
Status install_update_archive(std::string_view archive, const std::filesystem::path& install_dir,
                              std::string_view program);

// The new build failed to start: the previous build goes back into the install folder. True when
// there was one to restore.
bool restore_previous_build(const std::filesystem::path& install_dir);

// Removes what earlier installs left beside the install folder: staging folders of processes that
// are gone (a kill during unpacking) and the previous build, which is no longer needed once the
// running build has started. Only for a folder of ours; every failure is silent.
void remove_stale_update_folders(const std::filesystem::path& install_dir);

// The downloaded update file: an unnamed file beside the install folder, so the download needs no
// memory of its size and a killed download leaves nothing behind.
class UpdateFile {
 public:
  // In `folder`, which must be writable.
  static Result<UpdateFile> create(const std::filesystem::path& folder);
  UpdateFile(UpdateFile&& other) noexcept;
  UpdateFile& operator=(UpdateFile&& other) noexcept;
  UpdateFile(const UpdateFile&) = delete;
  UpdateFile& operator=(const UpdateFile&) = delete;
  ~UpdateFile();

  bool append(std::string_view chunk);
  // The whole file, mapped read-only; valid while this object lives.
  Result<std::string_view> bytes();

 private:
  explicit UpdateFile(int fd) : fd_(fd) {}
  void release() noexcept;
  int fd_ = -1;
  void* map_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace qc::diagnostics
