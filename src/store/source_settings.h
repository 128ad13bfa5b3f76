#pragma once
// The settings of one linked source as the web interface writes them, and the limits the store
// applies before it stores or trusts them. The record lives here, below the command layer,
// because the store reads and writes it (the `settings_json` column); its JSON form belongs to
// the command layer's argument readers.
#include <optional>
#include <string>
#include <vector>

#include "store/metadata_db.h"

namespace qc::store {

enum class ValidationFrequency { Manual, OnSave, Idle };  // "manual", "on_save", "idle"

struct SourceSettings {
  ValidationFrequency frequency = ValidationFrequency::OnSave;
  bool paused = false;
  bool include_non_compile = false;
  bool include_research = false;
  std::optional<std::string> title;
  std::vector<std::string> excluded_unit_ids;

  bool operator==(const SourceSettings&) const = default;
};

inline constexpr std::size_t kMaxSourceTitleChars = 200;
inline constexpr std::size_t kMaxExcludedUnitIds = 500;
inline constexpr std::size_t kMaxExcludedUnitIdChars = 256;
inline constexpr const char* kSourceSettingsLimitsText = "source settings exceed limits";

// Nothing when within the limits (characters are Unicode scalar values); otherwise the
// invalid-value error "source settings exceed limits".
StoreStatus validate_source_settings(const SourceSettings& settings);

}  // namespace qc::store
