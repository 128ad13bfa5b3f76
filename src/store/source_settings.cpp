#include "store/source_settings.h"

#include "common/utf8.h"

namespace qc::store {

namespace {
// Text that is not UTF-8 has no character count; it is over every limit.
bool at_most_chars(const std::string& text, std::size_t limit) {
  const auto length = qc::utf8_length(text);
  return length && *length <= limit;
}
}  // namespace

StoreStatus validate_source_settings(const SourceSettings& settings) {
  const auto refused = [] { return StoreError::invalid_value(kSourceSettingsLimitsText); };
  if (settings.title && !at_most_chars(*settings.title, kMaxSourceTitleChars)) return refused();
  if (settings.excluded_unit_ids.size() > kMaxExcludedUnitIds) return refused();
  for (const auto& id : settings.excluded_unit_ids) {
    if (id.empty() || !at_most_chars(id, kMaxExcludedUnitIdChars)) return refused();
  }
  return {};
}

}  // namespace qc::store
