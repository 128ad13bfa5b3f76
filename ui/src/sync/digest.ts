// The content digest the native side keeps per unit: 64-bit FNV-1a over the text's UTF-8 bytes,
// as 16 lower-case hex digits. Computed in two 32-bit halves, so no BigInt is needed.

const PRIME_LOW = 0x1b3; // the prime is 2^40 + 0x1b3
const BASIS_HIGH = 0xcbf29ce4 | 0;
const BASIS_LOW = 0x84222325 | 0;

const encoder = new TextEncoder();
// Texts are encoded a bounded piece at a time into one buffer kept between calls: a buffer the
// size of the longest text ever digested would stay with the page for its whole life.
const PIECE = 16384;
// At most 3 bytes per UTF-16 code unit.
const buffer = new Uint8Array(PIECE * 3);

// Where the piece of `text` that starts at `from` ends: never between the two halves of a pair.
function pieceEnd(text: string, from: number): number {
  const end = from + PIECE;
  if (end >= text.length) return text.length;
  const c = text.charCodeAt(end - 1);
  return c >= 0xd800 && c <= 0xdbff ? end - 1 : end;
}

// The UTF-8 bytes of `piece` in the shared buffer, and how many there are. Lone surrogates become
// U+FFFD, as they do on their way to the native side.
function encode(piece: string): number {
  return encoder.encodeInto(piece, buffer).written;
}

// A digest made in parts: bytes and texts are fed in turn, and the halves (high, low) read at the
// end. Keys that are folded on the way or put together from pieces are digested without being
// made as strings.
export class RunningDigest {
  hi = BASIS_HIGH;
  lo = BASIS_LOW;

  reset(): void {
    this.hi = BASIS_HIGH;
    this.lo = BASIS_LOW;
  }

  byte(value: number): void {
    // Both halves stay 32-bit integers: lo·0x1b3 is taken in 16-bit pieces, so the engine never
    // falls back to floating point. (hi·2^32 + lo)·(2^40 + 0x1b3) mod 2^64:
    const lo = this.lo ^ value;
    const a = (lo & 0xffff) * PRIME_LOW;
    const b = (lo >>> 16) * PRIME_LOW;
    const carry = ((a >>> 16) + b) >>> 16;
    this.hi = (((Math.imul(this.hi, PRIME_LOW) + carry) | 0) + (lo << 8)) | 0;
    this.lo = (a + (b << 16)) | 0;
  }

  text(text: string): void {
    if (text.length <= PIECE) {
      this.#bytes(encode(text));
      return;
    }
    for (let from = 0; from < text.length;) {
      const end = pieceEnd(text, from);
      this.#bytes(encode(text.slice(from, end)));
      from = end;
    }
  }

  // Feeds the first `n` bytes of the shared buffer.
  #bytes(n: number): void {
    let hi = this.hi;
    let lo = this.lo;
    for (let i = 0; i < n; i += 1) {
      lo ^= buffer[i];
      const a = (lo & 0xffff) * PRIME_LOW;
      const b = (lo >>> 16) * PRIME_LOW;
      const carry = ((a >>> 16) + b) >>> 16;
      hi = (((Math.imul(hi, PRIME_LOW) + carry) | 0) + (lo << 8)) | 0;
      lo = (a + (b << 16)) | 0;
    }
    this.hi = hi;
    this.lo = lo;
  }
}

const running = new RunningDigest();

// The digest as its two halves (high, low), written into `out`: callers that compare many digests
// before they need any as text compare these.
export function digestHalves(text: string, out: Int32Array): void {
  running.reset();
  running.text(text);
  out[0] = running.hi;
  out[1] = running.lo;
}

// The character codes of the hex digits. The digest's text is made in one piece from them:
// putting it together from smaller strings costs the engine more than the digest itself.
const HEX = Uint8Array.from("0123456789abcdef", (c) => c.charCodeAt(0));
const hexDigit = (x: number, shift: number) => HEX[(x >>> shift) & 15];

// prettier-ignore
export function digestText(hi: number, lo: number): string {
  return String.fromCharCode(
    hexDigit(hi, 28), hexDigit(hi, 24), hexDigit(hi, 20), hexDigit(hi, 16), hexDigit(hi, 12), hexDigit(hi, 8), hexDigit(hi, 4), hexDigit(hi, 0),
    hexDigit(lo, 28), hexDigit(lo, 24), hexDigit(lo, 20), hexDigit(lo, 16), hexDigit(lo, 12), hexDigit(lo, 8), hexDigit(lo, 4), hexDigit(lo, 0),
  );
}

// `prefix` (its character codes, exactly 12 of them) followed by the digest's text, made in one
// piece.
// prettier-ignore
export function prefixedDigestText(prefix: ArrayLike<number>, hi: number, lo: number): string {
  return String.fromCharCode(
    prefix[0], prefix[1], prefix[2], prefix[3], prefix[4], prefix[5], prefix[6], prefix[7], prefix[8], prefix[9], prefix[10], prefix[11],
    hexDigit(hi, 28), hexDigit(hi, 24), hexDigit(hi, 20), hexDigit(hi, 16), hexDigit(hi, 12), hexDigit(hi, 8), hexDigit(hi, 4), hexDigit(hi, 0),
    hexDigit(lo, 28), hexDigit(lo, 24), hexDigit(lo, 20), hexDigit(lo, 16), hexDigit(lo, 12), hexDigit(lo, 8), hexDigit(lo, 4), hexDigit(lo, 0),
  );
}

const halves = new Int32Array(2);

export function contentDigest(text: string): string {
  digestHalves(text, halves);
  return digestText(halves[0], halves[1]);
}
