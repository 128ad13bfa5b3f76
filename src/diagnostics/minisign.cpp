/*
 * Checks an update file against a minisign signature and a public key. verify_minisign unwraps
 * both texts in two layers: base64 to the minisign file, then base64 again for the key or
 * signature lines within it. It checks the shape and key id first, then the signature over the
 * file, then the global signature that binds the trusted comment. The first failed step ends the
 * work with its own error text.
 */
#include "diagnostics/minisign.h"

#include <sodium.h>

#include <array>
#include <cstring>
#include <optional>
#include <vector>

namespace qc::diagnostics {

namespace {

constexpr std::size_t kKeyIdBytes = 8;
// Layout of the decoded key line: 2 algorithm letters, the 8-byte key id, then the 32-byte key.
// The signature line has the same start, followed by 64 signature bytes.
constexpr std::size_t kPublicKeyBlob = 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES;  // 42
constexpr std::size_t kSignatureBlob = 2 + kKeyIdBytes + crypto_sign_BYTES;           // 74
constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

bool sodium_ready() {
  // sodium_init answers 0 the first time, 1 when already done and -1 on failure, so both 0 and 1
  // count as ready.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::optional<std::string> base64_decode(std::string_view text) {
  // Four characters hold three bytes, and the extra 3 cover an incomplete last group. For 56
  // characters this reserves 45 bytes, and a 42-byte key blob fits.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // No characters are set to be ignored, so a blank or line end stops the decoder. Because an end
  // pointer is passed, stopping early is not an error by itself; comparing it with the end of the
  // text refuses trailing characters.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// The lines of a minisign file: a trailing line end (or none) is allowed, "\r\n" too.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // "a\nb" ends here and "a\nb\n" ends when the text runs out; both give two lines. An empty
    // line in between counts as a line, which the exact line counts below then refuse.
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

Result<std::string> verify_minisign(std::string_view file, std::string_view signature_b64,
                                    std::string_view public_key_b64) {
  if (!sodium_ready()) return fail("update signature check unavailable");

  const auto key_file = base64_decode(public_key_b64);
  if (!key_file) return fail("update public key is not base64");
  // The lines are views into the decoded text, so key_file must live as long as they are used.
  const auto key_lines = lines_of(*key_file);
  if (key_lines.size() != 2 || !starts_with(key_lines[0], kUntrusted)) return fail("update public key is malformed");
  const auto key = base64_decode(key_lines[1]);
  // The key's tag is "Ed" for both signature forms; only the signature's tag tells them apart.
  if (!key || key->size() != kPublicKeyBlob || key->compare(0, 2, "Ed") != 0) {
    return fail("update public key is malformed");
  }

  const auto signature_file = base64_decode(signature_b64);
  if (!signature_file) return fail("update signature is not base64");
  const auto lines = lines_of(*signature_file);
  if (lines.size() != 4 || !starts_with(lines[0], kUntrusted) || !starts_with(lines[2], kTrusted)) {
    return fail("update signature is malformed");
  }
  const auto signature = base64_decode(lines[1]);
  // The global signature line is the bare 64 bytes, with no algorithm letters or key id.
  const auto global = base64_decode(lines[3]);
  if (!signature || signature->size() != kSignatureBlob || !global || global->size() != crypto_sign_BYTES) {
    return fail("update signature is malformed");
  }
  const std::string_view algorithm = std::string_view(*signature).substr(0, 2);
  if (algorithm != "Ed" && algorithm != "ED") return fail("update signature uses an unknown algorithm");
  // Compares bytes 2 to 9 of both blobs. This gives a clearer error for a wrong key; the proof
  // itself comes from the verification below.
  if (signature->compare(2, kKeyIdBytes, *key, 2, kKeyIdBytes) != 0) {
    return fail("update signature was made with another key");
  }

  const auto* public_key = reinterpret_cast<const unsigned char*>(key->data() + 2 + kKeyIdBytes);
  const auto* sig = reinterpret_cast<const unsigned char*>(signature->data() + 2 + kKeyIdBytes);
  int checked = -1;
  if (algorithm == "ED") {
    // crypto_generichash_BYTES_MAX is 64, the full BLAKE2b-512 length the signer hashed to; a
    // shorter digest would never verify.
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(file.data()), file.size(),
                       nullptr, 0);
    checked = crypto_sign_verify_detached(sig, digest.data(), digest.size(), public_key);
  } else {
    checked =
        crypto_sign_verify_detached(sig, reinterpret_cast<const unsigned char*>(file.data()), file.size(), public_key);
  }
  if (checked != 0) return fail("update signature does not match the file");

  // The global signature covers the file's signature followed by the trusted comment's text.
  std::string signed_comment(signature->substr(2 + kKeyIdBytes));
  // Only the text after the "trusted comment: " prefix is signed, and lines_of has already dropped
  // any "\r". The message is thus 64 signature bytes plus that text. The first comment line is
  // covered by neither signature.
  signed_comment.append(lines[2].substr(kTrusted.size()));
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()), signed_comment.size(),
                                  public_key) != 0) {
    return fail("update signature's trusted comment does not verify");
  }
  // Reached only after both signatures verified, so a caller never gets an unverified comment.
  // Copied into a string because the view points into the local signature_file.
  return std::string(lines[2].substr(kTrusted.size()));
}

}  // namespace qc::diagnostics
