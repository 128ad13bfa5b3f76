#pragma once
// The two operations that delete for good: removing one linked source, and the sign-out purge
// of a whole account scope followed by compaction of the file.
#include <cstdint>
#include <string>

#include "store/metadata_db.h"

namespace qc::store {

struct PurgeCounts {
  std::uint64_t sources = 0;
  std::uint64_t units = 0;
  std::uint64_t ops = 0;
  std::uint64_t bindings = 0;
  std::uint64_t cache = 0;
  std::uint64_t settings = 0;
  bool operator==(const PurgeCounts&) const = default;
};

// Deletes the scope's sources with this path (their units, operations, bindings and cache rows
// go by the foreign keys), their four per-source keys and the path's offline-queue key. True
// when a source was deleted. One transaction of its own; call with none open.
StoreResult<bool> delete_source_by_path(MetadataDb& db, const std::string& canonical_path);

// Deletes every row and settings key of the scope, then VACUUMs. One transaction of its own;
// call with none open.
StoreResult<PurgeCounts> purge_account_rows(MetadataDb& db, const std::string& scope);
// The committed deletions of purge_account_rows without the VACUUM, for a caller that must tell a
// failed purge from a failed compaction after the rows are gone.
StoreResult<PurgeCounts> delete_account_rows(MetadataDb& db, const std::string& scope);

}  // namespace qc::store
