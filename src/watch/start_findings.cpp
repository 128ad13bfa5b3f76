#include "watch/start_findings.h"

#include <array>
#include <string_view>

#include "common/utf8.h"
#include "watch/location.h"

namespace qc::watch {

std::optional<std::string> cloud_folder_warning(const std::string& path) {
  struct Service {
    std::array<std::string_view, 3> fragments;
    std::string_view text;
  };
  static constexpr Service kServices[] = {
      {{"Library/Mobile Documents", "iCloud Drive", "/iCloudDrive/"},
       "This manuscript is in iCloud Drive. Manuscripts stored in iCloud may experience sync conflicts. Consider "
       "moving to a local folder."},
      {{"/OneDrive/", "/OneDrive -", ""},
       "This manuscript is in OneDrive. Scrivener's multi-file format may not sync reliably with OneDrive. Consider "
       "moving to a local folder."},
      {{"/Google Drive/", "/My Drive/", ""},
       "This manuscript is in Google Drive. Scrivener's multi-file format may not sync reliably with Google Drive. "
       "Consider moving to a local folder."},
  };
  std::string text = utf8_lossy(path);
  for (auto& c : text) {
    if (c == '\\') c = '/';
  }
  for (const auto& s : kServices) {
    for (auto f : s.fragments) {
      if (!f.empty() && text.find(f) != std::string::npos) return std::string(s.text);
    }
  }
  return std::nullopt;
}

LocationFindings location_findings(WatchEnv& env, const std::string& path) {
  LocationFindings f;
  f.cloud_folder_warning = cloud_folder_warning(path);
  f.conflicted_duplicate_warning = conflicted_duplicate_warning(path, *env.fs);
  f.dropbox_folder_advisory = dropbox_folder_advisory(path);
  f.network_location_kind = network_location_kind(path, env.fs, *env.prober);
  return f;
}

}  // namespace qc::watch
