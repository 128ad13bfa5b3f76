#pragma once
// Lookup and decompression of the embedded web assets.
#include <optional>
#include <string>
#include <string_view>

#include "platform/gtk/embedded.h"

namespace qc::platform::gtk {

struct LoadedAsset {
  std::string bytes;
  std::string mime;
};

// The plain bytes of the asset at a path key ("/" is "/index.html"); nullopt when there is no
// such asset or its stream does not decode to its recorded size.
std::optional<LoadedAsset> load_asset(std::string_view path);

// Recomputes each script asset's digest and compares it with the one recorded at build time.
bool script_digests_match();

}  // namespace qc::platform::gtk
