#include "common/json_text.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "common/json.h"

namespace qc {

namespace {

// 0: copied as is; 1: needs an escape; 2: starts a multi-byte sequence that must be checked.
constexpr std::array<std::uint8_t, 256> kByteClass = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[static_cast<std::size_t>(c)] = 1;
  t['"'] = 1;
  t['\\'] = 1;
  for (int c = 0x80; c < 0x100; ++c) t[static_cast<std::size_t>(c)] = 2;
  return t;
}();

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0 (the rules of RFC 3629:
// no overlong forms, no surrogates, nothing past U+10FFFF).
std::size_t sequence_length(const unsigned char* s, std::size_t left) {
  const unsigned char b = s[0];
  auto cont = [&](std::size_t i) { return i < left && (s[i] & 0xC0) == 0x80; };
  if (b >= 0xC2 && b <= 0xDF) return cont(1) ? 2 : 0;
  if (b >= 0xE0 && b <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (b == 0xE0 && s[1] < 0xA0) return 0;
    if (b == 0xED && s[1] > 0x9F) return 0;
    return 3;
  }
  if (b >= 0xF0 && b <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (b == 0xF0 && s[1] < 0x90) return 0;
    if (b == 0xF4 && s[1] > 0x8F) return 0;
    return 4;
  }
  return 0;
}

// Bytes copied as they are: the first `i` of `s` from which a byte needs an escape or a check, or
// `n`. Eight bytes at a time, as answer texts are mostly long runs of plain letters.
std::size_t plain_run_end(const unsigned char* s, std::size_t i, std::size_t n) {
  constexpr std::uint64_t ones = 0x0101010101010101u;
  constexpr std::uint64_t high = 0x8080808080808080u;
  constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7Fu;
  // Per byte: high bit set exactly where the byte is zero (no carry crosses a byte).
  const auto zero_bytes = [](std::uint64_t v) { return ~(((v & low7) + low7) | v) & high; };
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s + i, 8);
    const std::uint64_t control = ~(((w & low7) + 0x6060606060606060u) | w) & high;  // below 0x20
    const std::uint64_t special =
        (w & high) | control | zero_bytes(w ^ (ones * '"')) | zero_bytes(w ^ (ones * '\\'));
    if (special) {
      const int bit = std::endian::native == std::endian::little ? std::countr_zero(special) : std::countl_zero(special);
      return i + static_cast<std::size_t>(bit) / 8;
    }
  }
  while (i < n && kByteClass[s[i]] == 0) ++i;
  return i;
}

void append_escape(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out.append("\\\""); return;
    case '\\': out.append("\\\\"); return;
    case '\b': out.append("\\b"); return;
    case '\f': out.append("\\f"); return;
    case '\n': out.append("\\n"); return;
    case '\r': out.append("\\r"); return;
    case '\t': out.append("\\t"); return;
    default: break;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  const char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
  out.append(u, sizeof u);
}

}  // namespace

void JsonTextWriter::string(std::string_view text) {
  if (!ok()) return;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  out_.push_back('"');
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < n;) {
    i = plain_run_end(s, i, n);
    if (i == n) break;
    if (kByteClass[s[i]] == 2) {
      const std::size_t len = sequence_length(s + i, n - i);
      if (len == 0) {
        // The tree writer's message names the byte and its place; let it say so itself.
        try {
          (void)Json(std::string(text)).dump();
          error_ = "invalid UTF-8";
        } catch (const Json::exception& e) {
          error_ = e.what();
        }
        return;
      }
      i += len;
    } else {
      out_.append(text.data() + run, i - run);
      append_escape(out_, s[i]);
      run = ++i;
    }
  }
  out_.append(text.data() + run, n - run);
  out_.push_back('"');
}

}  // namespace qc
