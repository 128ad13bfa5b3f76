/*
 * Passes calls on to the real file system and adds the placeholder attributes to the stat results
 * of picked paths. A stat below an open folder has only a relative name, so the path of each
 * folder opened here is kept under its id and joined with that name before the pick is asked.
 */
#include "testing/placeholder_file_system.h"

#include "env/guarded_read.h"

namespace qc::testing {

PlaceholderFileSystem::PlaceholderFileSystem(std::string part)
    : placeholder_(
          [part = std::move(part)](const fs::path& path) { return path.native().find(part) != std::string::npos; }) {}

FsResult<FileStat> PlaceholderFileSystem::marked(FsResult<FileStat> st, const fs::path& path) const {
  if (st && placeholder_(path)) st->attributes |= kCloudPlaceholderAttributes;
  return st;
}

FsResult<OpenFile> PlaceholderFileSystem::remember(FsResult<OpenFile> folder, fs::path path) const {
  if (folder) {
    std::lock_guard lock(mutex_);
    // Assigned, not emplaced: entries are never erased, so a reused id must take the new folder's
    // path over the old one.
    folders_[folder->id()] = std::move(path);
  }
  return folder;
}

FsResult<OpenFile> PlaceholderFileSystem::open_folder(const fs::path& folder) const {
  return remember(machine_.open_folder(folder), folder);
}

FsResult<FileStat> PlaceholderFileSystem::stat_below(const OpenFile& folder, const fs::path& relative) const {
  fs::path full;
  {
    std::lock_guard lock(mutex_);
    full = folders_[folder.id()] / relative;
  }
  return marked(machine_.stat_below(folder, relative), full);
}

FsResult<OpenFile> PlaceholderFileSystem::open_below(const OpenFile& folder, const fs::path& name, OpenAs as) const {
  auto opened = machine_.open_below(folder, name, as);
  if (as == OpenAs::File) return opened;
  fs::path full;
  {
    std::lock_guard lock(mutex_);
    full = folders_[folder.id()] / name;
  }
  return remember(std::move(opened), std::move(full));
}

}  // namespace qc::testing
