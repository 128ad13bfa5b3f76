#pragma once
// Digests shared by several subsystems: FNV-1a (account scopes, content hashes, scene ids, log
// tags) and SHA-256 (source fingerprints, change digests).
#include <cstdint>
#include <string>
#include <string_view>

namespace qc {

inline constexpr std::uint64_t kFnv1aOffsetBasis = 0xcbf29ce484222325ULL;
inline constexpr std::uint64_t kFnv1aPrime = 0x100000001b3ULL;

// 64-bit FNV-1a over raw bytes, continuing from `state` so digests can be fed in pieces.
constexpr std::uint64_t fnv1a64(std::string_view bytes, std::uint64_t state = kFnv1aOffsetBasis) {
  for (unsigned char c : bytes) {
    state ^= c;
    state *= kFnv1aPrime;
  }
  return state;
}

// 16 lower-case hex digits with leading zeros.
std::string hex16(std::uint64_t value);
inline std::string fnv1a_hex(std::string_view bytes) { return hex16(fnv1a64(bytes)); }

// SHA-256 as 64 lower-case hex digits.
std::string sha256_hex(std::string_view bytes);

// Incremental SHA-256 for inputs fed in pieces.
class Sha256 {
 public:
  Sha256();
  void update(std::string_view bytes);
  std::string hex_digest();  // finalises; the object must not be updated afterwards

 private:
  alignas(64) unsigned char state_[256];
};

std::string to_hex(const unsigned char* data, std::size_t size);

}  // namespace qc
