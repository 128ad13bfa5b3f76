/*
 * Answers questions about a bundle from path text, touching the file system only to list the
 * bundle folder. locate_scrivx_manifest does that listing and leaves the choice to
 * pick_scrivx_manifest, which relies on the extension test. The cloud advisory looks for known
 * folder names in the path and does not check that the path exists.
 */
#include "readers/scrivener_paths.h"

#include <system_error>

#include "common/utf8.h"

namespace qc::readers {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kICloudWarning =
    "This manuscript is in iCloud Drive. Manuscripts stored in iCloud may experience sync conflicts. Consider "
    "moving to a local folder.";
constexpr std::string_view kOneDriveWarning =
    "This manuscript is in OneDrive. Scrivener's multi-file format may not sync reliably with OneDrive. Consider "
    "moving to a local folder.";
constexpr std::string_view kGoogleDriveWarning =
    "This manuscript is in Google Drive. Scrivener's multi-file format may not sync reliably with Google Drive. "
    "Consider moving to a local folder.";

}  // namespace

bool has_extension_ignore_case(const fs::path& path, std::string_view extension) {
  std::string_view text = path.native();
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);  // "a.scrivx/" names a.scrivx
  const auto slash = text.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? text : text.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return false;
  const auto dot = name.rfind('.');
  // "Novel.v2.scrivx" has the extension "scrivx", while a file named just ".scrivx" has none and
  // so is never taken for a manifest.
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view ext = name.substr(dot + 1);
  return utf8_valid(ext) && ascii_iequals(ext, extension);
}

FsResult<fs::path> locate_scrivx_manifest(const fs::path& bundle, const FileSystem& file_system) {
  auto entries = file_system.list(bundle);
  if (!entries) return std::move(entries).take_error();
  return pick_scrivx_manifest(*entries);
}

FsResult<fs::path> pick_scrivx_manifest(const std::vector<fs::path>& entries) {
  const fs::path* found = nullptr;
  std::size_t count = 0;
  for (const auto& entry : entries) {
    if (!has_extension_ignore_case(entry, "scrivx")) continue;
    // Counting goes on after the first match because the error text gives the total. The pointer
    // refers into the caller's list, and the path is copied out on return.
    if (count++ == 0) found = &entry;
  }
  if (count == 1) return *found;
  FsError error;
  error.kind = FsErrorKind::InvalidData;
  error.code = count == 0 ? kCorruptScrivx : kMultipleScrivx;
  error.message = count == 0 ? "No .scrivx file found" : std::to_string(count) + " .scrivx files found";
  return error;
}

std::optional<std::string> cloud_folder_warning(const fs::path& path) {
  // The lossy conversion lets a path that is not valid UTF-8 still be searched.
  std::string text = utf8_lossy(path.native());
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  const auto has = [&](std::initializer_list<std::string_view> fragments) {
    for (auto f : fragments) {
      if (text.find(f) != std::string::npos) return true;
    }
    return false;
  };
  // The search is case-sensitive, and the first match wins. Slashes in a fragment tie it to folder
  // name boundaries: "C:\Users\me\OneDrive\Novel.scriv" matches "/OneDrive/" once its separators
  // are turned, while a folder named "MyOneDrive" does not.
  if (has({"Library/Mobile Documents", "iCloud Drive", "/iCloudDrive/"})) return std::string(kICloudWarning);
  if (has({"/OneDrive/", "/OneDrive -"})) return std::string(kOneDriveWarning);
  if (has({"/Google Drive/", "/My Drive/"})) return std::string(kGoogleDriveWarning);
  return std::nullopt;
}

}  // namespace qc::readers
