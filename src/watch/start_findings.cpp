/*
 * Gathers what can be said about a path's location into one struct; each finding is computed on
 * its own, so an empty one says nothing about the others.
 */
#include "watch/start_findings.h"

#include "readers/scrivener_paths.h"
#include "watch/location.h"

namespace qc::watch {

std::optional<std::string> cloud_folder_warning(const std::string& path) { return readers::cloud_folder_warning(path); }

LocationFindings location_findings(WatchEnv& env, const std::string& path) {
  LocationFindings f;
  f.cloud_folder_warning = cloud_folder_warning(path);
  f.conflicted_duplicate_warning = conflicted_duplicate_warning(path, *env.fs);
  f.dropbox_folder_advisory = dropbox_folder_advisory(path);
  f.network_location_kind = network_location_kind(path, env.fs, *env.prober);
  return f;
}

}  // namespace qc::watch
