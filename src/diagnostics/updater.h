#pragma once
// The self-update service: checks a release manifest, keeps the update it offers in the calling
// window's resource table, downloads and verifies the update file, and installs it. The native
// side's only network access; no program lock is held while it waits for the network.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "common/json.h"
#include "common/result.h"
#include "diagnostics/https_fetch.h"
#include "diagnostics/update_install.h"

namespace qc::diagnostics {

inline constexpr std::string_view kUpdateTarget = "linux-x86_64";

struct UpdaterConfig {
  std::string release_endpoint;  // https origin of the release server, no trailing slash
  std::string public_key;        // base64 of the minisign public-key file
  std::string current_version;
  std::filesystem::path install_dir;   // the folder the running program was started from
  std::string program_name;            // the running program's file name in that folder
  std::optional<std::string> ca_file;  // trusted certificates; the system's when absent
  std::uint64_t max_manifest_bytes = 1 << 20;
  std::uint64_t max_update_bytes = 512ull << 20;
  long stall_seconds = 30;  // a transfer under 1 KiB/s this long ends
};

// What a check answers when there is an update (the `check_update_for_channel` answer).
struct UpdateMetadata {
  std::uint32_t rid = 0;
  std::string current_version;
  std::string version;
  std::optional<std::string> date;
  std::optional<std::string> body;
  Json raw_json;
};
Json update_metadata_json(const UpdateMetadata& metadata);

// Progress of a download: {"event":"Started","data":{"contentLength":N}}, then
// {"event":"Progress","data":{"chunkLength":n}} per chunk, then {"event":"Finished"}.
using UpdateProgress = std::function<void(const Json& message)>;

using HttpsGet = std::function<Result<HttpsResponse>(const std::string&, const HttpsOptions&, const HttpsProgress&)>;

class Updater {
 public:
  explicit Updater(UpdaterConfig config, HttpsGet get = https_get);

  const UpdaterConfig& config() const { return config_; }

  // Fetches the manifest at `manifest_url`: null when it offers nothing newer (or the server
  // answers 204), the metadata of the update kept for `window` otherwise.
  Result<std::optional<UpdateMetadata>> check(const std::string& manifest_url, const std::string& window);

  // Downloads the update file of `rid` and verifies it against the configured key; the verified
  // bytes stay with the update object, so what is installed is exactly what was verified.
  Status download(const std::string& window, std::uint32_t rid, const UpdateProgress& progress);
  // Installs the downloaded and verified update of `rid` into the install folder.
  Status install(const std::string& window, std::uint32_t rid);

  bool has_resource(const std::string& window, std::uint32_t rid) const;

  // The restart into the installed update failed: the replaced build goes back in place.
  bool restore_previous_build() const;

 private:
  struct Update {
    std::string version;
    std::string url;
    std::string signature;
    std::optional<UpdateFile> verified;  // the downloaded file once its signature checked
    std::mutex mutex;                    // one download or install of this update at a time
  };
  std::shared_ptr<Update> find(const std::string& window, std::uint32_t rid) const;
  HttpsOptions request_options() const;
  Result<std::optional<UpdateMetadata>> check_manifest(const std::string& manifest_url, const std::string& window);
  Status download_locked(Update& update, const UpdateProgress& progress);

  UpdaterConfig config_;
  HttpsGet get_;
  mutable std::mutex mutex_;  // the resource table
  std::uint32_t next_rid_ = 1;
  std::map<std::pair<std::string, std::uint32_t>, std::shared_ptr<Update>> resources_;
};

// True when `url` is an https address on the release endpoint's host (and port, 443 when none is
// written): a manifest altered in transit or on the server, or a redirect, cannot send the program
// anywhere else.
bool update_url_allowed(std::string_view url, std::string_view release_endpoint);

// The signature covers the file only; its trusted comment binds it to one release. Among its
// blank-separated fields it must hold exactly one "version=<version>" equal to the manifest's
// version and one "target=<target>" equal to this build's target, and that version must be newer
// than the running one: an older signed archive offered under a newer number is refused.
Status check_signed_release(std::string_view trusted_comment, std::string_view version, std::string_view target,
                            std::string_view running_version);

}  // namespace qc::diagnostics
