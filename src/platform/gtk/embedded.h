#pragma once
// The web interface and the configuration, compiled into the program by the build (qc_embed).
#include <cstddef>
#include <span>
#include <string_view>

namespace qc::platform::gtk {

struct EmbeddedAsset {
  const char* key;              // "/index.html", "/assets/index-<hash>.js", ...
  const unsigned char* stored;  // a Brotli stream
  std::size_t stored_size;
  std::size_t plain_size;
  const char* mime;
};

struct EmbeddedText {
  const char* name;
  const char* text;
};

std::span<const EmbeddedAsset> embedded_assets();  // sorted by key
// "'sha256-<base64>'" of each script asset's plain bytes, in key order.
std::span<const char* const> script_digests();
// A configuration text by name ("app.json", "permissions.json", "capabilities/default.json", ...).
const char* embedded_text(std::string_view name);

}  // namespace qc::platform::gtk
