#pragma once
// Path helpers around a Scrivener bundle, shared by the readers and the watcher: the extension
// test, the lookup of the bundle's one ".scrivx" manifest, and the cloud-folder advisory.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/expected.h"
#include "env/file_system.h"
#include "readers/source_read.h"

namespace qc::readers {

// Whether the extension of the path's final component (the text after its last dot; a name whose
// only dot is its first character has none) is valid UTF-8 and equals `extension` under ASCII
// case folding. `extension` is given without its dot ("scrivx").
bool has_extension_ignore_case(const std::filesystem::path& path, std::string_view extension);

// The codes of a bundle without exactly one manifest: none ("corrupt_scrivx", as the watcher
// reports it) or several.
inline constexpr const char* kCorruptScrivx = "corrupt_scrivx";
inline constexpr const char* kMultipleScrivx = "multiple_scrivx";

// The single entry among a bundle folder's entries whose name has the extension "scrivx" (the
// entry's kind is not looked at). Without one the error's code is kCorruptScrivx and its text "No
// .scrivx file found"; with several, kMultipleScrivx and "<count> .scrivx files found". Callers
// with a file-system seam of their own list the folder through it and pick here.
FsResult<std::filesystem::path> pick_scrivx_manifest(const std::vector<std::filesystem::path>& entries);

// The bundle folder's single ".scrivx" entry, listed through `file_system`: pick_scrivx_manifest's
// errors, or the listing's own when the folder cannot be listed.
FsResult<std::filesystem::path> locate_scrivx_manifest(const std::filesystem::path& bundle,
                                                       const FileSystem& file_system);

// The advisory for a manuscript inside an iCloud Drive, OneDrive or Google Drive folder (tested in
// that order, on the path text with "\" read as "/"); none elsewhere.
std::optional<std::string> cloud_folder_warning(const std::filesystem::path& path);

}  // namespace qc::readers
