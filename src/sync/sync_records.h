#pragma once
// The sync-state records: what reading a source gives (ParsedSource) and what the sync and scan
// commands answer (SyncResult, ScanStatus). Their JSON forms are in sync/sync_forms.h.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qc {

// One paragraph's place in a unit text (offsets in Unicode scalar values, `end` exclusive).
struct ParagraphSpan {
  std::uint64_t index = 0;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  bool operator==(const ParagraphSpan&) const = default;
};

struct SyncStatus {
  bool syncing = false;
  std::optional<std::string> last_synced_at;  // "%Y-%m-%dT%H:%M:%SZ"
  std::optional<std::string> error;
};

struct SyncUnit {
  std::string external_id;
  std::string title;
  std::int64_t order_index = 0;
  std::string content_hash;
  std::optional<std::string> quenbrix_document_id;
  std::optional<std::string> quenbrix_version;
  std::string operation;  // "create", "update" or "delete"
  std::string idempotency_key;
  std::string parser_version = "3";
  std::vector<ParagraphSpan> paragraph_map;
  std::optional<std::uint32_t> code_page_warning;
};

struct UnreadableUnit {
  std::string external_id;
  std::string message;  // travels in the "watcher:error" event, not in the written record
  std::string code;
};

struct SetAsideUnit {
  std::string external_id;
  std::string title;
  std::string reason;  // "research" or "not_in_compile"
};

// A unit that changed (or went) but is not listed to send: its last upload failed and its retry
// time has not come. The interface tells the writer when the next try is and syncs again then.
struct WaitingUnit {
  std::string external_id;
  std::int64_t retry_at = 0;  // Unix seconds
};

struct SyncResult {
  std::string source_id;
  std::map<std::string, std::string> accepted_unit_hashes;  // external id -> content hash
  SyncStatus status;
  std::vector<SyncUnit> changed_units;
  std::vector<UnreadableUnit> unreadable_units;
  std::vector<SetAsideUnit> set_aside_units;
  std::vector<WaitingUnit> waiting_units;  // reading order, then removed units in store order
};

enum class ScanStatus { Changed, Unchanged, Unknown, Unreadable };

// One read of a manuscript into units; the unit text never leaves the reader.
struct ParsedUnit {
  std::string external_id;
  std::string title;
  std::string content_hash;
  std::vector<ParagraphSpan> paragraph_map;
  std::optional<std::string> previous_external_id;
  std::optional<std::uint32_t> code_page_warning;
  std::int64_t order_index = 0;
  // A binder document without a content file: empty when never written, but unreadable when the
  // store holds text for it (the file went missing). Only the store can tell, so the reader says.
  bool content_missing = false;
};

struct ParsedSource {
  std::vector<ParsedUnit> units;
  std::vector<UnreadableUnit> unreadable_units;
  std::vector<SetAsideUnit> set_aside_units;
  // The read may lack units that the manuscript holds (binder items the reader dropped, a Final
  // Draft file cut short): units missing from it must not be taken for deleted ones.
  bool partial = false;
};

struct UnitMapping {
  std::string quenbrix_document_id;
  std::string quenbrix_version;
};

struct IdentityConflict {
  std::string stored_path;
  std::string new_path;
};

}  // namespace qc
