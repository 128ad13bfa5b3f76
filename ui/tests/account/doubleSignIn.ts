// A sign-in at the live service double, as its browser page and code exchange make it.
import type { ServiceDouble } from "../../double/server";

// A refresh token the double knows, got through a real code exchange.
export async function knownRefreshToken(double: ServiceDouble): Promise<string> {
  const verifier = "v".repeat(64);
  const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", new TextEncoder().encode(verifier)));
  const q = new URLSearchParams({
    response_type: "code",
    code_challenge: Buffer.from(digest).toString("base64url"),
    code_challenge_method: "S256",
    state: "s",
    nonce: "n",
    redirect_uri: "quenbrix://auth/callback",
  });
  const page = (await (await fetch(`${double.url}/v1/auth/authorize?${q}`, { redirect: "manual" })).json()) as { redirect: string };
  const code = new URL(page.redirect).searchParams.get("code");
  const answer = await fetch(`${double.url}/api/v1/auth/token`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ grant_type: "authorization_code", code, code_verifier: verifier, redirect_uri: "quenbrix://auth/callback" }),
  });
  return ((await answer.json()) as { refresh_token: string }).refresh_token;
}
