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

StoreStatus validate_source_settings_fields(const std::optional<std::string>& title,
                                            const std::vector<std::string>& excluded_unit_ids) {
  const auto refused = [] { return StoreError::invalid_value(kSourceSettingsLimitsText); };
  if (title && !at_most_chars(*title, kMaxSourceTitleChars)) return refused();
  if (excluded_unit_ids.size() > kMaxExcludedUnitIds) return refused();
  for (const auto& id : excluded_unit_ids) {
    if (id.empty() || !at_most_chars(id, kMaxExcludedUnitIdChars)) return refused();
  }
  return {};
}

}  // namespace qc::store
