#pragma once
// The stored text of a source's settings (the `settings_json` column): compact JSON with the keys
// in declared order, read back strictly. The command layer reads the same form from its
// arguments; the store keeps its own reader because it sits below that layer.
#include <optional>
#include <string>
#include <string_view>

#include "store/source_settings.h"

namespace qc::store {

// Keys frequency, paused, includeNonCompile, includeResearch, title (null when absent),
// excludedUnitIds. None when a text cannot be written as JSON (not UTF-8).
std::optional<std::string> source_settings_json_text(const SourceSettings& settings);

// None for text that is not exactly such an object: a missing or mistyped key, an unknown key,
// a key given twice, an unknown frequency word.
std::optional<SourceSettings> parse_source_settings_text(std::string_view text);

}  // namespace qc::store
