// The pieces of the browser sign-in that need no state: the PKCE pair, the pending record's
// random values, the sign-in page's address and the checks a returning link must pass.
export const REDIRECT_URI = "quenbrix://auth/callback";
export const PENDING_TTL_MS = 300_000;

export interface PendingSignIn {
  state: string;
  nonce: string;
  verifier: string;
  expiresAt: number;
}

export function base64url(bytes: Uint8Array): string {
  let text = "";
  for (const b of bytes) text += String.fromCharCode(b);
  return btoa(text).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

export function randomBase64url(byteCount: number): string {
  const bytes = new Uint8Array(byteCount);
  crypto.getRandomValues(bytes);
  return base64url(bytes);
}

export async function pkcePair(): Promise<{ verifier: string; challenge: string }> {
  const verifier = randomBase64url(64);
  const digest = await crypto.subtle.digest("SHA-256", new TextEncoder().encode(verifier));
  return { verifier, challenge: base64url(new Uint8Array(digest)) };
}

export async function newPendingSignIn(now: number): Promise<{ record: PendingSignIn; challenge: string }> {
  const { verifier, challenge } = await pkcePair();
  return { record: { state: randomBase64url(32), nonce: randomBase64url(32), verifier, expiresAt: now + PENDING_TTL_MS }, challenge };
}

// The query keys in the service's order, and nothing else.
export function authorizeUrl(webAppBase: string, challenge: string, record: PendingSignIn): string {
  const query = new URLSearchParams([
    ["response_type", "code"],
    ["code_challenge", challenge],
    ["code_challenge_method", "S256"],
    ["state", record.state],
    ["nonce", record.nonce],
    ["redirect_uri", REDIRECT_URI],
  ]);
  return `${webAppBase.replace(/\/+$/, "")}/v1/auth/authorize?${query.toString()}`;
}

export type CallbackFailure = "malformed" | "scheme" | "path" | "state" | "expiry" | "code";

// Only a link meant for this request that came too late or without a code ends the sign-in;
// anything else may be a stray link, and a later one may still match.
export const ENDS_SIGN_IN: ReadonlySet<CallbackFailure> = new Set(["expiry", "code"]);

export type CallbackCheck = { ok: true; code: string } | { ok: false; reason: CallbackFailure };

export function checkCallback(link: string, record: PendingSignIn, now: number): CallbackCheck {
  let url: URL;
  try {
    url = new URL(link);
  } catch {
    return { ok: false, reason: "malformed" };
  }
  if (url.protocol !== "quenbrix:") return { ok: false, reason: "scheme" };
  if (url.host !== "auth" || url.pathname !== "/callback") return { ok: false, reason: "path" };
  if (url.searchParams.get("state") !== record.state) return { ok: false, reason: "state" };
  if (now > record.expiresAt) return { ok: false, reason: "expiry" };
  const code = url.searchParams.get("code");
  if (!code) return { ok: false, reason: "code" };
  return { ok: true, code };
}

export function parsePendingSignIn(text: string | null): PendingSignIn | null {
  if (text === null) return null;
  try {
    const v = JSON.parse(text) as Partial<PendingSignIn> | null;
    if (!v || typeof v.state !== "string" || typeof v.nonce !== "string" || typeof v.verifier !== "string" || typeof v.expiresAt !== "number") {
      return null;
    }
    return { state: v.state, nonce: v.nonce, verifier: v.verifier, expiresAt: v.expiresAt };
  } catch {
    return null;
  }
}
