#pragma once
// The limits the store applies to a source's settings before it stores or trusts them. The
// record itself (`SourceSettings`, with its JSON form) belongs to the command layer; the check
// takes any record with its `title` and `excluded_unit_ids` fields.
#include <optional>
#include <string>
#include <vector>

#include "store/metadata_db.h"

namespace qc::store {

inline constexpr std::size_t kMaxSourceTitleChars = 200;
inline constexpr std::size_t kMaxExcludedUnitIds = 500;
inline constexpr std::size_t kMaxExcludedUnitIdChars = 256;
inline constexpr const char* kSourceSettingsLimitsText = "source settings exceed limits";

// Nothing when within the limits (characters are Unicode scalar values); otherwise the
// invalid-value error "source settings exceed limits". Checks the title, then the number of
// excluded ids, then each id in order.
StoreStatus validate_source_settings_fields(const std::optional<std::string>& title,
                                            const std::vector<std::string>& excluded_unit_ids);

template <class Settings>
StoreStatus validate_source_settings(const Settings& settings) {
  return validate_source_settings_fields(settings.title, settings.excluded_unit_ids);
}

}  // namespace qc::store
