/*
 * Keeps one random id per installation in a file of the app data folder. updater_identity returns
 * the stored id when parse_install_id accepts it; otherwise it draws a new one, saves it and only
 * then returns it.
 */
#include "diagnostics/install_id.h"

#include <sodium.h>

#include <cstdint>
#include <cstring>

#include "common/digest.h"
#include "diagnostics/build_info.h"
#include "diagnostics/private_files.h"
#include "diagnostics/session.h"
#include "platform/app_data.h"

namespace qc::diagnostics {

namespace fs = std::filesystem;

namespace {

bool white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string new_install_id() {
  // Idempotent; the random functions need it. A failure leaves randombytes on its own
  // system source, which needs no set-up.
  if (sodium_init() < 0) {
  }
  // Two 64-bit values give 16 random bytes, which are hashed as raw memory; byte order does not
  // matter for random data.
  std::uint64_t values[2];
  randombytes_buf(values, sizeof values);  // the system's random source
  char bytes[sizeof values];
  std::memcpy(bytes, values, sizeof values);
  return sha256_text_digest(std::string_view(bytes, sizeof bytes));
}

}  // namespace

std::optional<std::string> parse_install_id(std::string_view text) {
  while (!text.empty() && white(text.front())) text.remove_prefix(1);
  while (!text.empty() && white(text.back())) text.remove_suffix(1);
  // Checked after trimming, so a line end added by an editor does not invalidate the id.
  if (text.size() != 32) return std::nullopt;
  std::string id(text);
  for (char& c : id) {
    if (c >= 'A' && c <= 'F') {
      // Shifts the letter to lower case: 'C' is 2 past 'A' and becomes 'c'.
      c = static_cast<char>(c - 'A' + 'a');
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return std::nullopt;
    }
  }
  return id;
}

// Two hex digits stand for one byte, so 32 of the 64 digits are the first 16 bytes.
std::string sha256_text_digest(std::string_view bytes) { return sha256_hex(bytes).substr(0, 32); }

Result<UpdaterIdentity> updater_identity(const std::optional<fs::path>& folder) {
  if (!folder) return fail(std::string("no app data dir: ") + kNoAppDataReason);
  const fs::path file = *folder / kInstallIdName;
  if (const auto text = read_whole_file(file)) {
    // A missing, unreadable or malformed file falls through to a new id that replaces it.
    if (auto id = parse_install_id(*text)) return UpdaterIdentity{*id, std::string(kInstallTarget)};
  }
  const std::string id = new_install_id();
  std::error_code error = platform::make_private_dir(*folder);
  if (!error) error = write_private_file(file, id, WriteMode::Replace);
  // An id that could not be saved is not handed out, as the next call would draw a different one.
  if (error) return fail("cannot persist install id: " + error.message());
  return UpdaterIdentity{id, std::string(kInstallTarget)};
}

Json updater_identity_json(const UpdaterIdentity& i) {
  Json out = Json::object();
  out["install_id"] = i.install_id;
  out["target"] = i.target;
  return out;
}

}  // namespace qc::diagnostics
