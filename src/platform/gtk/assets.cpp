/*
 * Finds an embedded asset by binary search over its key and decompresses it with Brotli into a
 * buffer of the recorded size. The digest check reads scripts through the same lookup, so it
 * covers the bytes a page would be served, and an asset that fails to decode fails the check.
 */
#include "platform/gtk/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/digest.h"

namespace qc::platform::gtk {
namespace {

// Turns the hex digits back into bytes, then each three bytes into four characters, padding a
// short last group: "4d616e" gives "TWFu" and "4d" gives "TQ==".
std::string base64_of_hex(const std::string& hex) {
  static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 2]);
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? table[(v >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? table[v & 63] : '=';
  }
  return out;
}

}  // namespace

std::optional<LoadedAsset> load_asset(std::string_view path) {
  if (path.empty() || path == "/") path = "/index.html";
  const auto assets = embedded_assets();
  // The search relies on the embedded table being sorted by key in byte order; out of order, an
  // existing asset could be missed.
  auto it = std::lower_bound(assets.begin(), assets.end(), path, [](const EmbeddedAsset& a, std::string_view key) {
    return std::string_view(a.key) < key;
  });
  if (it == assets.end() || std::string_view(it->key) != path) return std::nullopt;
  LoadedAsset out;
  out.mime = it->mime;
  out.bytes.resize(it->plain_size);
  // Holds the buffer's capacity going in and the bytes written coming out, so a stream that
  // decodes to less than its recorded size is caught below.
  std::size_t size = it->plain_size;
  const auto result =
      BrotliDecoderDecompress(it->stored_size, it->stored, &size, reinterpret_cast<uint8_t*>(out.bytes.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || size != it->plain_size) return std::nullopt;
  return out;
}

bool script_digests_match() {
  std::vector<std::string> computed;
  for (const auto& a : embedded_assets()) {
    if (std::string_view(a.mime) != "text/javascript") continue;
    auto loaded = load_asset(a.key);
    if (!loaded) return false;
    computed.push_back("'sha256-" + base64_of_hex(qc::sha256_hex(loaded->bytes)) + "'");
  }
  const auto recorded = script_digests();
  if (computed.size() != recorded.size()) return false;
  // Digests are compared by position, so the recorded list must follow the scripts' order in the
  // asset table.
  for (std::size_t i = 0; i < computed.size(); ++i) {
    if (computed[i] != recorded[i]) return false;
  }
  return true;
}

}  // namespace qc::platform::gtk
