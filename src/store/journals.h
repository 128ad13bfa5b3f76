#pragma once
// The diagnostic and crash journals: checked inserts, the retention that keeps them at most 30
// days old (acknowledged rows) and at most 100 and 10 rows, the count of rows dropped before
// anyone acknowledged them, and the reads of the bundle builder. No operation here opens a
// transaction.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/metadata_db.h"
#include "store/rows.h"

namespace qc::store {

inline constexpr std::array<const char*, 7> kDiagnosticSubsystemWords = {
    "parser", "watcher", "sync", "validation", "auth", "update", "diagnostics"};
inline constexpr std::array<const char*, 7> kDiagnosticCodeWords = {
    "update_check_failed", "update_install_failed", "session_restore_failed",   "source_parse_failed",
    "source_link_failed",  "sync_failed",           "diagnostics_upload_failed"};
inline constexpr std::array<const char*, 10> kCrashKindWords = {"index_out_of_bounds", "unwrap_none",
                                                                "unwrap_err",          "arithmetic_overflow",
                                                                "divide_by_zero",      "assertion_failed",
                                                                "borrow_error",        "windowing_destroyed_state",
                                                                "abnormal_exit",       "other"};

inline constexpr std::int64_t kJournalAgeLimitSeconds = 2'592'000;  // 30 days
inline constexpr std::int64_t kDiagnosticEventsCap = 100;
inline constexpr std::int64_t kCrashEventsCap = 10;
inline constexpr std::size_t kUnacknowledgedEventsListed = 50;

struct UnacknowledgedJournalDrops {
  std::uint64_t diagnostic_events = 0;
  std::uint64_t crash_events = 0;
  bool operator==(const UnacknowledgedJournalDrops&) const = default;
};

// The stored form: {"diagnostic_events":d,"crash_events":c}. The reader refuses a missing or
// negative or fractional count and a key given twice, and skips a key it does not know together
// with its value, whatever that value holds.
std::optional<UnacknowledgedJournalDrops> deserialize_unacknowledged_journal_drops(std::string_view text);
std::string serialize_unacknowledged_journal_drops(const UnacknowledgedJournalDrops& drops);

// Inserts, then runs the retention with now = occurred_at; answers the new id (or the
// retention's error, the row staying stored). Refused words: "invalid diagnostic event".
StoreResult<std::int64_t> insert_diagnostic_event(MetadataDb& db, std::string_view subsystem, std::string_view code,
                                                  std::int64_t occurred_at);
// Refused fields: "invalid crash event".
StoreResult<std::int64_t> insert_crash_event(MetadataDb& db, std::string_view kind, std::string_view location,
                                             std::string_view app_version, std::string_view digest,
                                             std::int64_t occurred_at);

StoreStatus enforce_journal_retention(MetadataDb& db, std::int64_t now);
// `table` is "diagnostic_events" or "crash_events" (else the invalid-value error "journal
// table"); answers how many unacknowledged rows it deleted.
StoreResult<std::uint64_t> prune_journal_table(MetadataDb& db, std::string_view table, std::int64_t cutoff,
                                               std::int64_t cap);

// Both run the retention first. At most 50 rows, newest first.
StoreResult<std::vector<DiagnosticEventRow>> list_unacknowledged_diagnostic_events(MetadataDb& db, std::int64_t now);
StoreResult<std::optional<CrashEventRow>> newest_unacknowledged_crash(MetadataDb& db, std::int64_t now);

}  // namespace qc::store
