#pragma once
// Source units: what the store knows of each unit of a source (title, order, the content hash
// the service last accepted, its document id and version, the tombstone), read and written by
// the sync diff and the unit-mapping lookups.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "store/metadata_db.h"
#include "store/rows.h"

namespace qc::store {

struct UnitRemoteMapping {
  std::string quenbrix_document_id;
  std::string quenbrix_version;
  bool operator==(const UnitRemoteMapping&) const = default;
};

// Live units of the source in the current scope, by order index, then id.
StoreResult<std::vector<SourceUnitRow>> list_live_units(MetadataDb& db, const std::string& source_id);

// Inserts under the current scope, or rewrites the stored row: a NULL document id or version
// keeps the stored one; the tombstone is cleared.
StoreStatus upsert_source_unit(MetadataDb& db, const SourceUnitRow& unit);

// External id to accepted hash of the source's live, hashed units (by source id alone).
StoreResult<std::map<std::string, std::string>> list_unit_hashes(MetadataDb& db, const std::string& source_id);

// External id to title generation of the source's live units in the current scope.
StoreResult<std::map<std::string, std::int64_t>> list_title_generations(MetadataDb& db, const std::string& source_id);

// The live unit's document id and version, only when both are set and not empty.
StoreResult<std::optional<UnitRemoteMapping>> get_unit_remote_mapping(MetadataDb& db, const std::string& source_id,
                                                                      const std::string& external_id);

// The external id of the live unit last inserted with this document id.
StoreResult<std::optional<std::string>> find_external_id_by_document(MetadataDb& db, const std::string& source_id,
                                                                     const std::string& document_id);

// The unit id of the live unit; none is the no-rows error.
StoreResult<std::string> find_live_unit_id(MetadataDb& db, const std::string& source_id,
                                           const std::string& external_id);

// Units of the source in the scope with this external id; tombstones count unless live_only.
StoreResult<std::int64_t> count_units_by_external_id(MetadataDb& db, const std::string& source_id,
                                                     const std::string& external_id, bool live_only);

}  // namespace qc::store
