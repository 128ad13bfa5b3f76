#pragma once
// Which folder a watch was made on. A folder above it replaced (a restore from a backup, a sync
// client, a checkout: moved away and a copy put back) leaves the path naming another folder while
// the watch follows the old one, and no event says so: only a look at the path tells.
#include <filesystem>
#include <optional>

#include "env/file_system.h"

namespace qc::watch {

class FolderIdentity {
 public:
  FolderIdentity() = default;
  explicit FolderIdentity(std::filesystem::path path) : path_(std::move(path)) {}

  // Notes what the path names now (after its watch was made).
  void note(const FileSystem& fsys) {
    auto st = fsys.stat(path_);
    seen_ = st ? std::optional<FileStat>(*st) : std::nullopt;
  }
  // Whether the path now names another folder than the one noted. A path that cannot be looked
  // at is no replacement (the loops' missing-source handling deals with it).
  bool replaced(const FileSystem& fsys) const {
    if (!seen_) return false;
    auto st = fsys.stat(path_);
    return st && !st->same_file(*seen_);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::optional<FileStat> seen_;
};

}  // namespace qc::watch
