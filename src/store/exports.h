#pragma once
// Diagnostic exports (what one diagnostics bundle named, and its acknowledgement after upload)
// and the one statement the program runs on the validation cache. Both export operations open
// their own transaction, so they must be called with none open.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "store/metadata_db.h"

namespace qc::store {

inline constexpr std::size_t kMaxExportEventIds = 50;

// Answers the id of the export that holds this bundle: the given id, or that of an earlier,
// not yet uploaded export of the same digest (whose row is then left untouched). Refused
// manifests: "invalid diagnostic export manifest".
StoreResult<std::string> record_diagnostic_export(MetadataDb& db, std::string_view export_id, bool user_confirmed,
                                                  std::string_view included_categories_json,
                                                  std::string_view redaction_version,
                                                  const std::vector<std::int64_t>& event_ids,
                                                  std::optional<std::int64_t> crash_event_id,
                                                  std::string_view bundle_digest);

// The read-then-insert of record_diagnostic_export; runs inside its immediate transaction.
StoreResult<std::string> find_or_insert_diagnostic_export(
    MetadataDb& db, std::string_view export_id, bool user_confirmed, std::string_view included_categories_json,
    std::string_view redaction_version, std::string_view event_ids_json, std::optional<std::int64_t> crash_event_id,
    std::string_view bundle_digest);

// Marks the export uploaded and the journal rows it names acknowledged, all or nothing. The
// error is an answer text: "invalid diagnostic export acknowledgement", "diagnostic manifest not
// found", "diagnostic manifest unavailable", "diagnostic manifest invalid", "diagnostic
// acknowledgement failed", or the text form of a failed BEGIN or COMMIT.
Status ack_diagnostic_export_rows(MetadataDb& db, std::string_view export_id, std::string_view bundle_digest,
                                  std::int64_t now);

// Marks stale ('canon_updated') the current scope's cache rows computed against another
// Loremark version that are not stale yet; answers the rows marked.
StoreResult<std::int64_t> mark_validation_stale(MetadataDb& db, std::string_view canon_version);

}  // namespace qc::store
