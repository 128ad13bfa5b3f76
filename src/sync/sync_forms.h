#pragma once
// JSON forms of the sync records as the commands answer them: compact, keys in declared order,
// every key present with null for an absent optional value.
#include <string_view>

#include "common/json.h"
#include "sync/sync_records.h"

namespace qc {

Json paragraph_span_json(const ParagraphSpan& span);
Json sync_status_json(const SyncStatus& status);
Json sync_unit_json(const SyncUnit& unit);
Json unreadable_unit_json(const UnreadableUnit& unit);
Json set_aside_unit_json(const SetAsideUnit& unit);
Json sync_result_json(const SyncResult& result);
Json unit_mapping_json(const UnitMapping& mapping);
Json identity_conflict_json(const IdentityConflict& conflict);

std::string_view name_of(ScanStatus status);

}  // namespace qc
