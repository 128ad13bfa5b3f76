#pragma once
// Reading an unscoped setting for the start-up and desktop code: the stored text of a key, or
// none when it is absent, when there is no store, or when the store's lock is poisoned. It never
// fails.
#include <optional>
#include <string>
#include <string_view>

namespace qc {

class App;

std::optional<std::string> read_setting(App& app, std::string_view key);

}  // namespace qc
