#pragma once
// JSON forms of the command results: compact, keys in declared order, every key present with
// null for an absent optional value. Writing a record never fails here; text that is not valid
// UTF-8 is caught when the answer is written (core/json_write.h).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "core/records.h"
#include "core/state.h"

namespace qc {

enum class NotificationStatus { On, Off, Denied, Unavailable };
enum class FindingsNoticeResult { Sent, Seen, Held, Dropped, Unavailable };

struct DiagnosticBundleExport {
  Json bundle = Json::object();
  std::optional<std::string> export_id;
};

struct UpdaterIdentity {
  std::string install_id;
  std::string target;
};

struct PreviousRunOutcome {
  std::string kind;
  std::string location;
  std::string app_version;
};

struct CredentialStorage {
  bool durable = false;
  std::string backend;  // "os_keyring" or "session_memory"
};

struct WatchedSource {
  std::string id;
  std::string platform;  // "scrivener" or "final_draft"
  std::string path;
  std::optional<std::string> project_id;
  std::string status;  // "active" or "needs_relink"
  SourceSettings settings;
  bool globally_paused = false;
};

Json account_transition_json(const AccountTransition& transition);

std::string_view name_of(NotificationStatus status);
std::string_view name_of(FindingsNoticeResult result);

Json diagnostic_bundle_export_json(const DiagnosticBundleExport& exported);
Json updater_identity_json(const UpdaterIdentity& identity);
Json previous_run_outcome_json(const std::optional<PreviousRunOutcome>& outcome);  // null when none
// With a word of what start-up found wrong with the store, the answer is an object that carries it
// as `store_damage` after the outcome's keys (null when the previous run ended cleanly).
Json previous_run_outcome_json(const std::optional<PreviousRunOutcome>& outcome, std::string_view store_damage);
Json credential_storage_json(const CredentialStorage& storage);
Json watched_source_json(const WatchedSource& source);
Json watched_sources_json(const std::vector<WatchedSource>& sources);
Json optional_mini_status_json(const std::optional<MiniStatus>& status);  // null when none
Json text_list_json(const std::vector<std::string>& texts);

}  // namespace qc
