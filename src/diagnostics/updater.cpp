/*
 * Carries an update from a release manifest to a replaced install folder in three calls that must
 * come in order. A check stores the offered update under the calling window and a new rid, a
 * download fetches its file and verifies signature and release, and an install hands the verified
 * file to the installer. A rid unknown to the window fails, and so does an install with no
 * verified file. The table mutex covers just lookups and inserts, while the update's own mutex is
 * held through a whole download or install.
 */
#include "diagnostics/updater.h"

#include "common/log.h"
#include "diagnostics/minisign.h"
#include "diagnostics/release_channel.h"

namespace qc::diagnostics {

namespace {

constexpr std::string_view kLogTarget = "quenbrix_companion::updater";

// One record per check, download and install, so support can see how an update went. The
// version comes from the release server; no address is written.
// A check that found nothing newer has the outcome "none".
void log_update(std::string_view step, std::string_view version, const Status& outcome, bool none = false) {
  log_lazy(outcome ? LogLevel::Info : LogLevel::Warn, kLogTarget, [&] {
    std::string message = "event=update." + std::string(step) + " outcome=" +
                          (!outcome ? "failed"
                           : none   ? "none"
                                    : "ok");
    if (!version.empty()) message += " version=" + std::string(version);
    if (!outcome) message += " error=\"" + outcome.error() + "\"";
    return message;
  });
}

// "https://host[:port]" of an address, lower-cased host; nullopt when it is not an https address
// with a host.
std::optional<std::string> https_authority(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  // An address that is just the scheme has no host. The size check also keeps url[i] below in
  // range.
  if (url.size() <= scheme.size()) return std::nullopt;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    const char c = url[i];
    // Only ASCII letters are folded, so the result does not depend on the locale.
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != scheme[i]) return std::nullopt;
  }
  std::string_view rest = url.substr(scheme.size());
  const auto end = rest.find_first_of("/?#");
  // Without a path, query or fragment, end is npos and the whole rest is the authority.
  // "Host:443/a?b" gives "Host:443" here and "host" at the end.
  std::string_view authority = rest.substr(0, end);
  // User information ("user@host") could make the visible host differ from the real one.
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
  std::string out;
  for (char c : authority) {
    // A backslash is refused because some URL parsers read it as a slash and would see another
    // host. The cast keeps bytes from 0x80 up from turning negative and being caught by the
    // control-character test.
    if (static_cast<unsigned char>(c) <= 0x20 || c == '\\') return std::nullopt;
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  // The default port written out, or an empty port, names the same origin as none.
  if (out.ends_with(":443"))
    out.resize(out.size() - 4);
  else if (out.ends_with(":"))
    out.pop_back();
  // An authority of just ":443" or ":" has a port but no host and becomes empty by the trimming
  // above.
  if (out.empty()) return std::nullopt;
  return out;
}

// A missing key, a null and a value of another type all count as absent, so a numeric version
// reads like none. An empty string is returned as a value; callers that need text test for it.
std::optional<std::string> optional_text(const Json& manifest, const char* key) {
  const auto it = manifest.find(key);
  if (it == manifest.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

// Both sides are reduced to host and port before the comparison, so "Host:443" matches "host" but
// "host:8443" does not. An endpoint that cannot be parsed allows no address, because two nullopt
// values do not count as equal here.
bool update_url_allowed(std::string_view url, std::string_view release_endpoint) {
  const auto want = https_authority(release_endpoint);
  const auto got = https_authority(url);
  return want && got && *want == *got;
}

Status check_signed_release(std::string_view trusted_comment, std::string_view version, std::string_view target,
                            std::string_view running_version) {
  std::optional<std::string_view> signed_version, signed_target;
  bool repeated = false;
  std::size_t at = 0;
  while (at < trusted_comment.size()) {
    const auto end = trusted_comment.find_first_of(" \t", at);
    // The last field has no blank after it and runs to the end of the text. Two blanks in a row
    // give an empty field, which matches neither name.
    const std::string_view field = trusted_comment.substr(at, end == std::string_view::npos ? end : end - at);
    at = end == std::string_view::npos ? trusted_comment.size() : end + 1;
    for (auto [name, slot] : {std::pair{std::string_view("version="), &signed_version},
                              std::pair{std::string_view("target="), &signed_target}}) {
      if (!field.starts_with(name)) continue;
      // Noted before the slot is overwritten: with "version=1 version=2" the second value would
      // otherwise win unnoticed.
      repeated = repeated || slot->has_value();
      *slot = field.substr(name.size());
    }
  }
  if (repeated || !signed_version || !signed_target)
    return fail("update signature does not name its version and target");
  // Compared as text, not as versions, so two spellings of one version do not match.
  if (*signed_version != version) return fail("update signature is for another version");
  if (*signed_target != target) return fail("update signature is for another target");
  // A version that cannot be compared gives no value and is refused like an equal or older one.
  const auto newer = compare_versions(*signed_version, running_version);
  if (!newer || *newer <= 0) return fail("update is not newer than the running version");
  return {};
}

Json update_metadata_json(const UpdateMetadata& m) {
  Json out = Json::object();
  out["rid"] = m.rid;
  out["currentVersion"] = m.current_version;
  out["version"] = m.version;
  // An absent date or body is written as null, so the answer has the same keys for every update.
  out["date"] = m.date ? Json(*m.date) : Json(nullptr);
  out["body"] = m.body ? Json(*m.body) : Json(nullptr);
  out["rawJson"] = m.raw_json;
  return out;
}

Updater::Updater(UpdaterConfig config, HttpsGet get) : config_(std::move(config)), get_(std::move(get)) {}

HttpsOptions Updater::request_options() const {
  HttpsOptions options;
  options.ca_file = config_.ca_file;
  options.low_speed_seconds = config_.stall_seconds;
  // The endpoint is captured by copy, so the callback holds no reference to this updater.
  options.allow_url = [endpoint = config_.release_endpoint](std::string_view url) {
    return update_url_allowed(url, endpoint);
  };
  return options;
}

Result<std::optional<UpdateMetadata>> Updater::check(const std::string& manifest_url, const std::string& window) {
  // The work sits in check_manifest, so that each of its many exits passes the one log record
  // below.
  auto checked = check_manifest(manifest_url, window);
  std::string version;
  if (checked && *checked) version = (*checked)->version;
  // A check that succeeded without an update is logged as "none"; the version is then empty and
  // left out of the record.
  log_update("check", version, checked ? Status() : Status(fail(checked.error())), checked && !*checked);
  return checked;
}

Result<std::optional<UpdateMetadata>> Updater::check_manifest(const std::string& manifest_url,
                                                              const std::string& window) {
  if (!https_authority(manifest_url)) return fail("invalid updater endpoint");
  HttpsOptions options = request_options();
  options.max_bytes = config_.max_manifest_bytes;
  options.total_timeout_seconds = 30;
  options.accept = "application/json";
  auto response = get_(manifest_url, options, {});
  if (!response) return std::move(response).take_error();
  // Tested ahead of the general range: 204 is a success too, but has no body, and parsing that
  // would fail the check.
  if (response->status == 204) return std::optional<UpdateMetadata>();
  if (response->status < 200 || response->status > 299) {
    return fail("update server answered status " + std::to_string(response->status));
  }

  // With exceptions turned off, malformed text comes back as a discarded value, which the next
  // line turns into an error.
  Json manifest = Json::parse(response->body, nullptr, false);
  if (manifest.is_discarded() || !manifest.is_object()) return fail("update manifest is not valid JSON");
  const auto version = optional_text(manifest, "version");
  if (!version) return fail("update manifest has no version");
  const auto newer = compare_versions(*version, config_.current_version);
  if (!newer) return fail("update manifest version is not a version: " + *version);
  // An equal or older version ends the check as a success without an update. This comes before the
  // platform lookups, so such a manifest need not list a build for this target.
  if (*newer <= 0) return std::optional<UpdateMetadata>();

  const auto platforms = manifest.find("platforms");
  if (platforms == manifest.end() || !platforms->is_object()) return fail("update manifest has no platforms");
  const auto build = platforms->find(std::string(kUpdateTarget));
  if (build == platforms->end() || !build->is_object()) {
    return fail("update manifest has no build for " + std::string(kUpdateTarget));
  }
  const auto url = optional_text(*build, "url");
  const auto signature = optional_text(*build, "signature");
  if (!url || url->empty() || !signature || signature->empty()) {
    return fail("update manifest build for " + std::string(kUpdateTarget) + " lacks its url or signature");
  }
  // Tested before the update is stored, so an update with a foreign address never receives a rid.
  if (!update_url_allowed(*url, config_.release_endpoint)) {
    return fail("update download address is not on the release server");
  }

  auto update = std::make_shared<Update>();
  update->version = *version;
  update->url = *url;
  update->signature = *signature;
  UpdateMetadata metadata;
  {
    // The entry is complete before it enters the table, and the lock is taken after the network
    // wait. Rids count across all windows, yet the window is part of the key, so a rid given to
    // one window is invalid in another.
    std::lock_guard<std::mutex> lock(mutex_);
    metadata.rid = next_rid_++;
    resources_[{window, metadata.rid}] = std::move(update);
  }
  metadata.current_version = config_.current_version;
  metadata.version = *version;
  metadata.date = optional_text(manifest, "pub_date");
  metadata.body = optional_text(manifest, "notes");
  // Moved last, since the texts above are still read out of the manifest.
  metadata.raw_json = std::move(manifest);
  return std::optional<UpdateMetadata>(std::move(metadata));
}

// Returns shared ownership, so the table lock can be dropped before a long download while the
// update stays alive.
std::shared_ptr<Updater::Update> Updater::find(const std::string& window, std::uint32_t rid) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = resources_.find({window, rid});
  return it == resources_.end() ? nullptr : it->second;
}

bool Updater::has_resource(const std::string& window, std::uint32_t rid) const { return find(window, rid) != nullptr; }

Status Updater::download(const std::string& window, std::uint32_t rid, const UpdateProgress& progress) {
  const auto update = find(window, rid);
  if (!update) return fail("resource id " + std::to_string(rid) + " is invalid");
  // A second download or install of the same update waits here; other updates and new checks are
  // not held up.
  std::lock_guard<std::mutex> lock(update->mutex);
  const Status downloaded = download_locked(*update, progress);
  log_update("download", update->version, downloaded);
  return downloaded;
}

// The caller must hold update.mutex. The file is verified while still local and reaches the update
// only in the last step, so a failure at any earlier point leaves a file verified before in place.
Status Updater::download_locked(Update& update, const UpdateProgress& progress) {
  // Whether the update could be installed at all is known before anything is fetched.
  auto folder = update_install_folder(config_.install_dir);
  if (!folder) return std::move(folder).take_error();
  // Created beside the install folder; the folder check above has already found that parent
  // writable.
  auto file = UpdateFile::create(folder->parent_path());
  if (!file) return std::move(file).take_error();
  HttpsOptions options = request_options();
  options.sink = [&file](std::string_view chunk) { return file->append(chunk); };
  options.max_bytes = config_.max_update_bytes;
  options.total_timeout_seconds = 30 * 60;
  HttpsProgress events;
  events.started = [&](std::uint64_t length) {
    // The callback may be empty, and calling an empty std::function throws.
    if (progress) progress(Json{{"event", "Started"}, {"data", {{"contentLength", length}}}});
  };
  events.chunk = [&](std::uint64_t length) {
    if (progress) progress(Json{{"event", "Progress"}, {"data", {{"chunkLength", length}}}});
  };
  auto response = get_(update.url, options, events);
  if (!response) return std::move(response).take_error();
  // Sent when the transfer is over, before the status and the signature are checked. The returned
  // Status, not this event, tells whether the update can be installed.
  if (progress) progress(Json{{"event", "Finished"}});
  if (response->status < 200 || response->status > 299) {
    return fail("update download answered status " + std::to_string(response->status));
  }
  auto bytes = file->bytes();
  if (!bytes) return std::move(bytes).take_error();
  auto verified = verify_minisign(*bytes, update.signature, config_.public_key);
  if (!verified) return std::move(verified).take_error();
  // The trusted comment is read only after the signature check returned it. It ties the file to
  // the version stored by the check, so a signed file of another release fails even though its
  // signature is valid.
  if (auto bound = check_signed_release(*verified, update.version, kUpdateTarget, config_.current_version); !bound) {
    return bound;
  }
  update.verified = std::move(*file);
  return {};
}

Status Updater::install(const std::string& window, std::uint32_t rid) {
  const auto update = find(window, rid);
  if (!update) return fail("resource id " + std::to_string(rid) + " is invalid");
  std::lock_guard<std::mutex> lock(update->mutex);
  // Stands as the outcome when no verified file exists, so that case is logged like the other
  // failures.
  Status installed = fail("update has not been downloaded");
  if (update->verified) {
    auto bytes = update->verified->bytes();
    installed = bytes ? install_update_archive(*bytes, config_.install_dir, config_.program_name)
                      : Status(std::move(bytes).take_error());
  }
  log_update("install", update->version, installed);
  // Released only on success: a failed install can be tried again without a new download, while a
  // second install after a success needs one.
  if (installed) update->verified.reset();
  return installed;
}

// The qualified name is needed, as this member hides the free function of the same name.
bool Updater::restore_previous_build() const { return diagnostics::restore_previous_build(config_.install_dir); }

}  // namespace qc::diagnostics
