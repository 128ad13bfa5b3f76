#pragma once
// What the sync and scan jobs use of the accounts-and-sync subsystem. That subsystem implements
// this interface and provides it at the composition root:
//   app.services().provide<qc::SyncServices>(std::make_shared<...>(...));
// Until it does, `sync_to_quenbrix` and `scan_source_for_changes` answer "command <name> is not
// built yet" once their arguments and checks have passed.
#include <cstdint>
#include <optional>
#include <string>

#include "core/guarded.h"
#include "core/records.h"
#include "core/result.h"
#include "core/state.h"
#include "core/sync_records.h"

namespace qc {

class SyncServices {
 public:
  virtual ~SyncServices() = default;

  // Reads the manuscript into units. Takes no lock; may run on several threads at once.
  virtual Result<ParsedSource> read_source_units(const std::string& project_path, const SourceScope& scope) = 0;

  // Records one read, called with the account-transition lock held: takes the store lock, answers
  // the stale result when `generation` is no longer current_parse_generation(project_path), and
  // otherwise records the read in the store.
  virtual Result<SyncResult> record_sync_snapshot(AppState& state, const ParsedSource& read,
                                                  const std::string& project_path, std::uint64_t generation,
                                                  const SourceScope& scope,
                                                  const std::optional<std::string>& destination_project_id) = 0;

  // Compares a fresh read with the stored hashes; takes the store lock itself and no other.
  virtual Result<ScanStatus> scan_source_for_changes(Guarded<StoreSlot>& db, const std::string& project_path) = 0;
};

}  // namespace qc
