#pragma once
// The guarded reads of the watch loops, over the file-system seam: cloud-only placeholders are
// refused unread, files over 50 MiB are refused, the text must be UTF-8, and a document's content
// is read only from inside the bundle's data folder.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "watch/file_system.h"

namespace qc::watch {

inline constexpr std::uint64_t kMaxSourceBytes = 52'428'800;
inline constexpr std::uint32_t kPlaceholderAttributes = 0x441000;

FsResult<std::string> read_watched_file(const FileSystem& fs, const std::filesystem::path& path);

// Data folder / uuid / "content.rtf", refusing a uuid that is not one plain path segment.
FsResult<std::filesystem::path> scene_content_path(const std::filesystem::path& data, std::string_view uuid);

// Reads `file` only when it lies, with every link and ".." resolved, inside `root`.
FsResult<std::string> read_confined(const FileSystem& fs, const std::filesystem::path& file,
                                    const std::filesystem::path& root);

}  // namespace qc::watch
