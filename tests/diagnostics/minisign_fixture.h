#pragma once
// Signs test files in the minisign format with a fresh key, as the release tooling would.
#include <sodium.h>

#include <array>
#include <stdexcept>
#include <string>

namespace qc::diagnostics::testing {

inline std::string b64(const std::string& bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

struct SigningKey {
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
  std::string key_id = std::string(8, '\0');

  SigningKey() {
    if (sodium_init() < 0) throw std::runtime_error("libsodium");
    crypto_sign_keypair(pk.data(), sk.data());
    randombytes_buf(key_id.data(), key_id.size());
  }

  // The configured form: base64 of the whole public-key file.
  std::string public_key() const {
    const std::string blob = "Ed" + key_id + std::string(reinterpret_cast<const char*>(pk.data()), pk.size());
    return b64("untrusted comment: minisign public key\n" + b64(blob) + "\n");
  }

  std::string raw_sign(const std::string& message) const {
    std::string sig(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(message.data()), message.size(), sk.data());
    return sig;
  }

  // The signature file's four lines (not yet base64 as a whole), its trusted comment binding it to a
  // release as the release tooling signs one. `algorithm` "ED" signs the
  // BLAKE2b-512 digest of the file, "Ed" the file itself.
  // `claimed` is the algorithm word written into the file (the one signed with by default).
  std::string signature_file(
      const std::string& file, const std::string& algorithm = "ED",
      const std::string& trusted = "timestamp:1700000000\tfile:update.tar version=0.1.25 target=linux-x86_64",
      std::string claimed = {}) const {
    if (claimed.empty()) claimed = algorithm;
    std::string message = file;
    if (algorithm == "ED") {
      std::string digest(crypto_generichash_BYTES_MAX, '\0');
      crypto_generichash(reinterpret_cast<unsigned char*>(digest.data()), digest.size(),
                         reinterpret_cast<const unsigned char*>(file.data()), file.size(), nullptr, 0);
      message = digest;
    }
    const std::string sig = raw_sign(message);
    const std::string global = raw_sign(sig + trusted);
    return "untrusted comment: signature from minisign secret key\n" + b64(claimed + key_id + sig) +
           "\ntrusted comment: " + trusted + "\n" + b64(global) + "\n";
  }

  // The manifest's form: base64 of the whole signature file.
  std::string signature(const std::string& file, const std::string& algorithm = "ED") const {
    return b64(signature_file(file, algorithm));
  }
};

}  // namespace qc::diagnostics::testing
