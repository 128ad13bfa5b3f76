// The wide UTF-8 check's body, included by utf8.cpp once for each instruction set it is built for
// (no include guard, by design). The including file gives, in the namespace around it:
//   Vec                       the vector type
//   shuffle(table, index)     a byte look-up in a table of 16 (per 128-bit lane)
//   subs(a, b)                bytes subtracted, stopping at 0
//   any(v)                    whether a bit is set
//   table(t), earlier<n>(v, before)
//   wrong(p, carry)           whether the 64 bytes at p hold or finish an error (defined after
//                             this file, from errors())
// What needs no instruction of its own is written here once, with GCC's vector operators on the
// vector's bytes.

using Bytes = unsigned char __attribute__((vector_size(sizeof(Vec))));

inline Vec splat(int c) { return reinterpret_cast<Vec>(Bytes{} + static_cast<unsigned char>(c)); }
inline Vec zero() { return Vec{}; }
inline Vec high_nibbles(Vec v) { return reinterpret_cast<Vec>(reinterpret_cast<Bytes>(v) >> 4); }

// What the check carries from one block to the next.
struct Carry {
  Vec before;  // the last vector, or zeros (read as ASCII) at the start
  Vec open;    // non-zero where that vector ends in a character only the next can finish
};

// The kinds of error each byte of `v` shows with the three bytes before it, nothing where the
// bytes are right; the bytes before the first come from the end of `before`.
inline Vec errors(Vec v, Vec before) {
  const Vec prev1 = earlier<1>(v, before);
  const Vec pairs = shuffle(table(kFirstHigh), high_nibbles(prev1)) & shuffle(table(kFirstLow), prev1 & splat(0x0f)) &
                    shuffle(table(kSecondHigh), high_nibbles(v));
  // The high bit of each where the byte two back leads three bytes or the one three back leads
  // four: that byte must be a continuation byte after a continuation byte, and no other may.
  const Vec third = subs(earlier<2>(v, before), splat(0xe0 - 0x80));
  const Vec fourth = subs(earlier<3>(v, before), splat(0xf0 - 0x80));
  return pairs ^ ((third | fourth) & splat(0x80));
}

inline bool wrong(const char* p, Carry& carry);

// The start of the first 64-byte block in which (or at whose end) the text is wrong, or npos.
inline std::size_t first_wrong_block(std::string_view s) {
  Carry carry{zero(), zero()};
  std::size_t at = 0;
  for (; at + 64 <= s.size(); at += 64) {
    if (at + kAhead < s.size()) _mm_prefetch(s.data() + at + kAhead, _MM_HINT_T0);
    if (wrong(s.data() + at, carry)) return at;
  }
  if (at < s.size()) {
    // Zeros after the end read as ASCII, so a character cut short by the end is wrong in here.
    alignas(64) char tail[64] = {};
    std::memcpy(tail, s.data() + at, s.size() - at);
    if (wrong(tail, carry)) return at;
    at += 64;
  }
  return any(carry.open) ? at - 64 : std::string_view::npos;
}
