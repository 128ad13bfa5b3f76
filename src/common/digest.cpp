/*
 * Turns bytes into lower-case hex and wraps libsodium's SHA-256. The one-shot function runs the
 * incremental class through its whole cycle, and both digest forms end in to_hex.
 */
#include "common/digest.h"

#include <sodium.h>

#include <cstring>
#include <stdexcept>

namespace qc {

// The header holds the state as plain bytes, which as_state() casts, so a larger libsodium state
// would overrun them.
static_assert(sizeof(crypto_hash_sha256_state) <= 256, "Sha256 state buffer too small");

std::string to_hex(const unsigned char* data, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(size * 2, '0');
  for (std::size_t i = 0; i < size; ++i) {
    // High half first: the byte 0x3a becomes "3a".
    out[2 * i] = kDigits[data[i] >> 4];
    out[2 * i + 1] = kDigits[data[i] & 0x0f];
  }
  return out;
}

std::string hex16(std::uint64_t value) {
  unsigned char bytes[8];
  // Filled from the last byte back, so the most significant comes first on any machine: 0x1f gives
  // "000000000000001f".
  for (int i = 7; i >= 0; --i) {
    bytes[i] = static_cast<unsigned char>(value & 0xff);
    value >>= 8;
  }
  return to_hex(bytes, sizeof bytes);
}

namespace {
crypto_hash_sha256_state* as_state(unsigned char* buffer) {
  return reinterpret_cast<crypto_hash_sha256_state*>(buffer);
}
}  // namespace

Sha256::Sha256() {
  // libsodium's hash functions need no sodium_init(); only its random and
  // CPU-dispatch parts do, and SHA-256 uses neither.
  crypto_hash_sha256_init(as_state(state_));
}

void Sha256::update(std::string_view bytes) {
  crypto_hash_sha256_update(as_state(state_), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::string Sha256::hex_digest() {
  unsigned char out[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(as_state(state_), out);
  return to_hex(out, sizeof out);
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 hash;
  hash.update(bytes);
  return hash.hex_digest();
}

}  // namespace qc
