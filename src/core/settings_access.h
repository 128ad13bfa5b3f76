#pragma once
// Reading and writing an unscoped setting for the start-up and desktop code: the stored text of
// a key, or none when it is absent, when there is no store, or when the store's lock is poisoned.
// Neither ever fails.
#include <optional>
#include <string>
#include <string_view>

namespace qc {

class App;

std::optional<std::string> read_setting(App& app, std::string_view key);

// Stores the text under the key; without a store, with a poisoned lock or on a failed write
// nothing is written and nobody is told.
void write_setting(App& app, std::string_view key, std::string_view value);

}  // namespace qc
