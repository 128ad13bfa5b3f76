#pragma once
// The four location findings that start_watching computes for a path on every call, before it
// takes any lock: the cloud-folder warning of its answer and the three advisories it emits when a
// watch is newly started.
#include <optional>
#include <string>

#include "watch/watch_env.h"

namespace qc::watch {

struct LocationFindings {
  std::optional<std::string> cloud_folder_warning;
  std::optional<std::string> conflicted_duplicate_warning;
  std::optional<std::string> dropbox_folder_advisory;
  std::optional<std::string> network_location_kind;
};

LocationFindings location_findings(WatchEnv& env, const std::string& path);

// The readers' iCloud Drive, OneDrive or Google Drive advisory of the path.
std::optional<std::string> cloud_folder_warning(const std::string& path);

}  // namespace qc::watch
