// Whether this installation is offered an update: the interface decides it from the release
// channel's manifest alone, and the native check later has to find exactly the version approved
// here before anything is installed.
import { RELEASE_ENDPOINT } from "../config/services";

export type UpdateReason =
  | "malformed_manifest"
  | "channel_mismatch"
  | "no_platform_build"
  | "bad_signature"
  | "untrusted_url"
  | "manifest_not_newer_than_vulnerable_client"
  | "forced_min_version"
  | "not_newer"
  | "not_in_rollout"
  | "available";

export interface UpdateDecision {
  offer: boolean;
  forced: boolean;
  reason: UpdateReason;
}

export interface UpdateClient {
  clientVersion: string;
  clientChannel: string;
  clientTarget: string;
  installId: string;
}

// "stable" and "beta" have manifests of their own; any other stored word reads the stable one
// (and then fails the channel comparison unless that manifest names the very same word).
export function manifestUrl(channel: string, endpoint: string = RELEASE_ENDPOINT): string {
  const normalised = channel === "beta" ? "beta" : "stable";
  return `${endpoint}/companion/${normalised}/latest.json`;
}

export function parseReleaseVersion(input: unknown): number[] {
  const text = input === undefined || input === null ? "" : String(input);
  let core = text.trim();
  if (core.startsWith("v") || core.startsWith("V")) core = core.slice(1);
  core = core.split("-")[0].split("+")[0];
  const pieces = core.split(".");
  if (!pieces.every((p) => /^[0-9]+$/.test(p))) throw new Error(`unparseable version: ${text}`);
  return pieces.map((p) => Number(p));
}

export function compareReleaseVersions(a: readonly number[], b: readonly number[]): -1 | 0 | 1 {
  for (let i = 0; i < Math.max(a.length, b.length); i += 1) {
    const x = a[i] ?? 0;
    const y = b[i] ?? 0;
    if (x !== y) return x < y ? -1 : 1;
  }
  return 0;
}

export async function rolloutBucket(installId: string): Promise<number> {
  const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", new TextEncoder().encode(installId)));
  const head = new DataView(digest.buffer).getUint32(0, false);
  return head % 100;
}

export async function isInRollout(rollout: unknown, installId: string): Promise<boolean> {
  if (rollout === "internal") return installId.startsWith("internal-");
  const percent = typeof rollout === "number" ? rollout : typeof rollout === "string" && rollout.trim() !== "" ? Number(rollout) : Number.NaN;
  if (!Number.isInteger(percent) || percent < 0 || percent > 100) throw new Error(`unparseable rollout: ${String(rollout)}`);
  return (await rolloutBucket(installId)) < percent;
}

const decision = (reason: UpdateReason, offer = false, forced = false): UpdateDecision => ({ offer, forced, reason });

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

const asText = (value: unknown): string => (value === undefined || value === null ? "" : String(value));

export async function decideUpdateOffer(manifest: unknown, client: UpdateClient, endpoint: string = RELEASE_ENDPOINT): Promise<UpdateDecision> {
  try {
    if (!isObject(manifest)) return decision("malformed_manifest");
    if (manifest.channel !== client.clientChannel) return decision("channel_mismatch");
    const platforms = isObject(manifest.platforms) ? manifest.platforms : {};
    const build = Object.hasOwn(platforms, client.clientTarget) ? platforms[client.clientTarget] : undefined;
    if (!isObject(build)) return decision("no_platform_build");
    if (asText(build.signature).trim() === "") return decision("bad_signature");
    // The endpoint and its slash: "https://releases.example.com.evil.net/" must not pass.
    if (!asText(build.url).startsWith(`${endpoint}/`)) return decision("untrusted_url");
    const offered = parseReleaseVersion(manifest.version);
    const running = parseReleaseVersion(client.clientVersion);
    const newer = compareReleaseVersions(offered, running) > 0;
    const minimum = manifest.minimum_version;
    if (minimum !== undefined && minimum !== null && asText(minimum) !== "" && compareReleaseVersions(running, parseReleaseVersion(minimum)) < 0) {
      return newer ? decision("forced_min_version", true, true) : decision("manifest_not_newer_than_vulnerable_client");
    }
    if (!newer) return decision("not_newer");
    const rollout = manifest.rollout === undefined ? "internal" : manifest.rollout;
    return (await isInRollout(rollout, client.installId)) ? decision("available", true) : decision("not_in_rollout");
  } catch {
    return decision("malformed_manifest");
  }
}
