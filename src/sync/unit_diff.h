#pragma once
// The unit diff: a fresh read of a manuscript against what the store holds for its source. Each
// difference becomes a pending sync operation under an idempotency key, so that recording the
// same change twice (two syncs before the web interface reports back) leaves one operation.
//
// The store's rows keep the state the web service last accepted: a sync writes the units' order
// and presence, and puts the new hash and title into the operation, never into the row.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/result.h"
#include "core/records.h"
#include "sync/sync_records.h"

namespace qc::store {
class MetadataDb;
}

namespace qc::sync {

inline constexpr const char* kSyncLogTarget = "quenbrix_companion::commands::sync";
inline constexpr const char* kParserVersion = "3";

// A create: "<unit id>:<new hash>:3"; an update: "<unit id>:<accepted hash>:<new hash>".
std::string unit_idempotency_key(std::string_view unit_id, const std::optional<std::string>& accepted_hash,
                                 std::string_view new_hash);
// A title-only update: "<unit id>:<hash>:title:<title generation>:<new title>".
std::string title_idempotency_key(std::string_view unit_id, std::string_view content_hash,
                                  std::int64_t title_generation, std::string_view title);
// "<unit id>:delete:<accepted hash>", nothing after the last colon without an accepted hash.
std::string delete_idempotency_key(std::string_view unit_id, std::string_view accepted_hash);

struct UnitDiffInput {
  std::optional<std::string> destination_project_id;
  std::string source_id;
  std::span<const ParsedUnit> units;
  std::string scope_text;  // the compact JSON of `scope`
  SourceScope scope;
  // External ids the delete pass must leave alone: every unit read, every unreadable unit and
  // every excluded id.
  std::unordered_set<std::string> retained_ids;
  std::size_t unreadable_count = 0;
  // The reader could not see the whole manuscript (a truncated file, binder items it dropped).
  bool partial = false;
  std::string platform;  // the unit type written on every row
  // The writer asked for this sync: units in back-off are sent now, not at their retry time.
  bool retry_now = false;
};

struct UnitDiff {
  std::map<std::string, std::string> accepted_unit_hashes;  // as stored before this sync wrote
  std::vector<SyncUnit> changed_units;                      // units of the read in reading order, then deletions
  // Units of the read that the store shows to be unreadable: their text would be lost (a content
  // file gone, or every chapter emptied at once). They keep their accepted text; reading order.
  std::vector<UnreadableUnit> held_units;
  std::vector<WaitingUnit> waiting_units;  // changed or removed units that wait in back-off
};

inline constexpr const char* kMassBlankingMessage =
    "every document with text would become empty at once; the text the service has is kept";

// Runs on the caller's open transaction; on an error the caller rolls back. The error is the
// store error's text.
Result<UnitDiff> queue_unit_changes(store::MetadataDb& db, const UnitDiffInput& input);

}  // namespace qc::sync
