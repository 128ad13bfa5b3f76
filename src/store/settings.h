#pragma once
// The settings table: one text per key, stored and returned exactly as its writer gave it, and
// the key builders that put an account's keys under its scope ("acct:", the scope and a colon).
// None of these opens a transaction: inside a caller's transaction they take part in it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/metadata_db.h"

namespace qc::store {

// Keys (own forms) the store itself reads or writes.
inline constexpr const char* kContentHashAlgoKey = "content_hash_algo";
inline constexpr const char* kLegacyAdoptionPendingKey = "legacy_adoption_pending";
inline constexpr const char* kLastAccountScopeKey = "last_account_scope";
inline constexpr const char* kCredentialTaintedKey = "credential_tainted";
inline constexpr const char* kJournalDropsKey = "diagnostic_journal_unacknowledged_drops";
inline constexpr const char* kNotifiedFindingsName = "notified_findings";
inline constexpr const char* kOfflineQueueName = "offline_queue";
// Names of the four per-source keys ("<name>:<source id>", scoped).
inline constexpr const char* kSourceScopeAcceptedName = "source_scope_accepted";
inline constexpr const char* kSourceScopePendingName = "source_scope_pending";
inline constexpr const char* kSyncBoundProjectName = "sync_bound_project";
inline constexpr const char* kGlobalPauseName = "global_pause";
inline constexpr const char* kPerSourceKeyNames[] = {kSourceScopeAcceptedName, kSourceScopePendingName,
                                                     kSyncBoundProjectName, kGlobalPauseName};

// `value_json` of the row with exactly this key; absent when there is none.
StoreResult<std::optional<std::string>> settings_get(MetadataDb& db, std::string_view key);
// Upsert (value and updated_at replaced on a conflict); answers the rows changed.
StoreResult<std::int64_t> settings_put(MetadataDb& db, std::string_view key, std::string_view value);
// Answers the rows deleted, 0 when there was none.
StoreResult<std::int64_t> settings_delete(MetadataDb& db, std::string_view key);
// Every key whose bytes begin with the prefix's bytes, in ascending byte order.
StoreResult<std::vector<std::string>> list_settings_keys(MetadataDb& db, std::string_view prefix);

// "acct:<scope>:" for a scope, the empty text for none.
std::string scope_prefix(const std::optional<std::string>& scope);
// The builders read the current scope when called: a key built before a scope change names the
// old scope's setting.
std::string scoped_settings_key(const MetadataDb& db, std::string_view name, std::string_view id);
std::string notified_findings_key(const MetadataDb& db);
std::string global_pause_key(const MetadataDb& db, std::string_view source_id);

// settings_get of scoped_settings_key(source_scope_accepted, source id).
StoreResult<std::optional<std::string>> get_accepted_scope(MetadataDb& db, std::string_view source_id);

}  // namespace qc::store
