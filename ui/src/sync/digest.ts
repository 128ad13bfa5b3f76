// The content digest the native side keeps per unit: 64-bit FNV-1a over the text's UTF-8 bytes,
// as 16 lower-case hex digits. Computed in two 32-bit halves, so no BigInt is needed and no byte
// buffer is made.

const PRIME_LOW = 0x1b3; // the prime is 2^40 + 0x1b3
const TWO_32 = 4294967296;

export function contentDigest(text: string): string {
  let hi = 0xcbf29ce4;
  let lo = 0x84222325;
  const step = (byte: number) => {
    lo = (lo ^ byte) >>> 0;
    // (hi·2^32 + lo)·(2^40 + 0x1b3) mod 2^64; lo·0x1b3 stays below 2^41, exact in a double.
    const p = lo * PRIME_LOW;
    const carry = Math.floor(p / TWO_32);
    hi = (Math.imul(hi, PRIME_LOW) + carry + (lo << 8)) >>> 0;
    lo = p >>> 0;
  };
  for (let i = 0; i < text.length; i += 1) {
    let c = text.charCodeAt(i);
    if (c < 0x80) {
      step(c);
      continue;
    }
    if (c < 0x800) {
      step(0xc0 | (c >> 6));
      step(0x80 | (c & 0x3f));
      continue;
    }
    if (c >= 0xd800 && c <= 0xdfff) {
      const next = i + 1 < text.length ? text.charCodeAt(i + 1) : 0;
      if (c <= 0xdbff && next >= 0xdc00 && next <= 0xdfff) {
        c = 0x10000 + ((c - 0xd800) << 10) + (next - 0xdc00);
        i += 1;
        step(0xf0 | (c >> 18));
        step(0x80 | ((c >> 12) & 0x3f));
        step(0x80 | ((c >> 6) & 0x3f));
        step(0x80 | (c & 0x3f));
        continue;
      }
      // A lone surrogate is written as U+FFFD, as the text encoder does.
      c = 0xfffd;
    }
    step(0xe0 | (c >> 12));
    step(0x80 | ((c >> 6) & 0x3f));
    step(0x80 | (c & 0x3f));
  }
  return hi.toString(16).padStart(8, "0") + lo.toString(16).padStart(8, "0");
}
