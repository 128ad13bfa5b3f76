// The content digest the native side keeps per unit: 64-bit FNV-1a over the text's UTF-8 bytes,
// as 16 lower-case hex digits. Computed in two 32-bit halves, so no BigInt is needed.

const PRIME_LOW = 0x1b3; // the prime is 2^40 + 0x1b3
// Two hex digits per byte from a table: formatting a number in base 16 costs V8 more than the
// whole digest of a scene heading.
const HEX: readonly string[] = Array.from({ length: 256 }, (_, i) => (i + 256).toString(16).slice(1));
const hex32 = (x: number) => HEX[x >>> 24] + HEX[(x >>> 16) & 255] + HEX[(x >>> 8) & 255] + HEX[x & 255];

const encoder = new TextEncoder();
let buffer = new Uint8Array(4096);

// The digest as its two halves (high, low), written into `out`: callers that compare many digests
// before they need any as text compare these.
export function digestHalves(text: string, out: Int32Array): void {
  // At most 3 bytes per UTF-16 code unit; the buffer is kept between calls.
  if (buffer.length < text.length * 3) buffer = new Uint8Array(Math.max(text.length * 3, buffer.length * 2));
  // Lone surrogates become U+FFFD, as they do on their way to the native side.
  const n = encoder.encodeInto(text, buffer).written;
  // Both halves stay 32-bit integers: lo·0x1b3 is taken in 16-bit pieces, so the engine never
  // falls back to floating point inside the loop.
  let hi = 0xcbf29ce4 | 0;
  let lo = 0x84222325 | 0;
  for (let i = 0; i < n; i += 1) {
    lo ^= buffer[i];
    // (hi·2^32 + lo)·(2^40 + 0x1b3) mod 2^64
    const a = (lo & 0xffff) * PRIME_LOW;
    const b = (lo >>> 16) * PRIME_LOW;
    const carry = ((a >>> 16) + b) >>> 16;
    hi = (((Math.imul(hi, PRIME_LOW) + carry) | 0) + (lo << 8)) | 0;
    lo = (a + (b << 16)) | 0;
  }
  out[0] = hi;
  out[1] = lo;
}

export function digestText(hi: number, lo: number): string {
  return hex32(hi) + hex32(lo);
}

const halves = new Int32Array(2);

export function contentDigest(text: string): string {
  digestHalves(text, halves);
  return digestText(halves[0], halves[1]);
}
