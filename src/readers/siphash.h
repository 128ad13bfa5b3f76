#pragma once
// SipHash with c compression and d finalisation rounds (64-bit output), as published by
// Aumasson and Bernstein. Source ids use SipHash-1-3 with both keys 0; no packaged library offers
// the 1-3 variant, so it is ours, checked against the published vectors.
#include <cstdint>
#include <string_view>

namespace qc::readers {

std::uint64_t siphash(int c_rounds, int d_rounds, std::uint64_t k0, std::uint64_t k1, std::string_view bytes);

inline std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::string_view bytes) {
  return siphash(1, 3, k0, k1, bytes);
}
inline std::uint64_t siphash24(std::uint64_t k0, std::uint64_t k1, std::string_view bytes) {
  return siphash(2, 4, k0, k1, bytes);
}

}  // namespace qc::readers
