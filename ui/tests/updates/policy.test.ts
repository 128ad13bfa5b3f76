import { describe, expect, it } from "vitest";

import { compareReleaseVersions, decideUpdateOffer, isInRollout, manifestUrl, parseReleaseVersion, rolloutBucket, type UpdateClient } from "../../src/updates/policy";

const ENDPOINT = "https://releases.quenbrix.com";
// Buckets worked out apart from the code: SHA-256 of the id, first 4 bytes big-endian, modulo 100.
const ID_15 = "0123456789abcdef0123456789abcdef";
const ID_42 = "c0ffee00c0ffee00c0ffee00c0ffee00";
const ID_50 = "00000000000000000000000000000001";
const ID_92 = "ffffffffffffffffffffffffffffffff";

const client: UpdateClient = { clientVersion: "0.1.24", clientChannel: "stable", clientTarget: "linux-x86_64", installId: ID_15 };

function manifest(patch: Record<string, unknown> = {}, build: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    version: "0.1.25",
    notes: "Fixes",
    pub_date: "2026-12-01T10:00:00Z",
    channel: "stable",
    rollout: 100,
    platforms: { "linux-x86_64": { url: `${ENDPOINT}/files/companion-0.1.25.tar`, signature: "c2lnbmF0dXJl", ...build } },
    ...patch,
  };
}

describe("decideUpdateOffer", () => {
  it.each<[string, unknown, Partial<UpdateClient>, string, boolean, boolean]>([
    ["a newer build for everyone", manifest(), {}, "available", true, false],
    ["rollout 0", manifest({ rollout: 0 }), {}, "not_in_rollout", false, false],
    ["rollout absent: internal only", manifest({ rollout: undefined }), {}, "not_in_rollout", false, false],
    ["rollout absent for an internal install", manifest({ rollout: undefined }), { installId: "internal-dev-7" }, "available", true, false],
    ['rollout "50" inside the wave', manifest({ rollout: "50" }), { installId: ID_42 }, "available", true, false],
    ['rollout "50" at its edge', manifest({ rollout: "50" }), { installId: ID_50 }, "not_in_rollout", false, false],
    ["rollout 50.5", manifest({ rollout: 50.5 }), {}, "malformed_manifest", false, false],
    ["rollout 101", manifest({ rollout: 101 }), {}, "malformed_manifest", false, false],
    ['rollout "half"', manifest({ rollout: "half" }), {}, "malformed_manifest", false, false],
    ["not an object", "[]", {}, "malformed_manifest", false, false],
    ["null", null, {}, "malformed_manifest", false, false],
    ["an array", [manifest()], {}, "malformed_manifest", false, false],
    ["a version that cannot be read", manifest({ version: "0.1.x" }), {}, "malformed_manifest", false, false],
    ["a client version that cannot be read", manifest(), { clientVersion: "" }, "malformed_manifest", false, false],
    ["another channel", manifest({ channel: "beta" }), {}, "channel_mismatch", false, false],
    ["no channel", manifest({ channel: undefined }), {}, "channel_mismatch", false, false],
    ["no build for this target", manifest({ platforms: { "windows-x86_64": { url: `${ENDPOINT}/f`, signature: "c2ln" } } }), {}, "no_platform_build", false, false],
    ["no platforms at all", manifest({ platforms: undefined }), {}, "no_platform_build", false, false],
    ["a blank signature", manifest({}, { signature: "  \n" }), {}, "bad_signature", false, false],
    ["no signature", manifest({}, { signature: undefined }), {}, "bad_signature", false, false],
    ["a download on another host", manifest({}, { url: "https://example.org/companion.tar" }), {}, "untrusted_url", false, false],
    ["a host that only begins like the endpoint", manifest({}, { url: `${ENDPOINT}.evil.net/companion.tar` }), {}, "untrusted_url", false, false],
    ["the endpoint without a path", manifest({}, { url: ENDPOINT }), {}, "untrusted_url", false, false],
    ["plain http", manifest({}, { url: "http://releases.quenbrix.com/f" }), {}, "untrusted_url", false, false],
    ["the same version", manifest({ version: "0.1.24" }), {}, "not_newer", false, false],
    ["an older version", manifest({ version: "0.1.3" }), {}, "not_newer", false, false],
    ["below the minimum, newer offered, rollout 0", manifest({ version: "0.2.1", minimum_version: "0.2.0", rollout: 0 }), {}, "forced_min_version", true, true],
    ["below the minimum, nothing newer", manifest({ version: "0.1.24", minimum_version: "0.2.0" }), {}, "manifest_not_newer_than_vulnerable_client", false, false],
    ["an empty minimum is no minimum", manifest({ minimum_version: "", rollout: 0 }), {}, "not_in_rollout", false, false],
    ["at the minimum", manifest({ minimum_version: "0.1.24" }), {}, "available", true, false],
    ["a minimum that cannot be read", manifest({ minimum_version: "soon" }), {}, "malformed_manifest", false, false],
    ["a v-prefixed pre-release", manifest({ version: "v0.1.25-beta.1" }), {}, "available", true, false],
  ])("%s: %s", async (_name, m, patch, reason, offer, forced) => {
    expect(await decideUpdateOffer(m, { ...client, ...patch }, ENDPOINT)).toEqual({ offer, forced, reason });
  });

  it("compares a store channel outside stable and beta unchanged", async () => {
    const nightly = { ...client, clientChannel: "nightly" };
    expect((await decideUpdateOffer(manifest(), nightly, ENDPOINT)).reason).toBe("channel_mismatch");
    expect((await decideUpdateOffer(manifest({ channel: "nightly" }), nightly, ENDPOINT)).reason).toBe("available");
  });
});

describe("manifestUrl", () => {
  it.each([
    ["stable", `${ENDPOINT}/companion/stable/latest.json`],
    ["beta", `${ENDPOINT}/companion/beta/latest.json`],
    ["Beta", `${ENDPOINT}/companion/stable/latest.json`],
    ["nightly", `${ENDPOINT}/companion/stable/latest.json`],
  ])("%s reads %s", (channel, url) => {
    expect(manifestUrl(channel, ENDPOINT)).toBe(url);
  });
});

describe("rollout", () => {
  it.each([
    [ID_15, 15],
    [ID_42, 42],
    [ID_50, 50],
    [ID_92, 92],
    ["internal-dev-7", 79],
  ])("bucket of %s is %i", async (id, bucket) => {
    expect(await rolloutBucket(id)).toBe(bucket);
  });

  it.each<[unknown, string, boolean | "error"]>([
    [0, ID_15, false],
    [100, ID_92, true],
    [16, ID_15, true],
    [15, ID_15, false],
    ["93", ID_92, true],
    [" 50 ", ID_42, true],
    ["internal", "internal-dev-7", true],
    ["internal", ID_15, false],
    ["internal", "Internal-dev-7", false],
    [-1, ID_15, "error"],
    [50.5, ID_15, "error"],
    ["", ID_15, "error"],
    [null, ID_15, "error"],
    [true, ID_15, "error"],
  ])("rollout %j with %s: %s", async (rollout, id, expected) => {
    if (expected === "error") await expect(isInRollout(rollout, id)).rejects.toThrow(`unparseable rollout: ${String(rollout)}`);
    else expect(await isInRollout(rollout, id)).toBe(expected);
  });
});

describe("release versions", () => {
  it.each<[unknown, number[] | null]>([
    ["0.1.25", [0, 1, 25]],
    ["v0.1.25", [0, 1, 25]],
    ["V1.2", [1, 2]],
    ["0.1.25-beta.1", [0, 1, 25]],
    ["1.0.0+build.7", [1, 0, 0]],
    ["1.0.0-rc.1+build.7", [1, 0, 0]],
    ["  2.0.1\n", [2, 0, 1]],
    ["010.2", [10, 2]],
    ["0.1.x", null],
    ["1..2", null],
    ["vv1.2", null],
    ["1.2 3", null],
    ["", null],
    [undefined, null],
    ["١.٢", null],
  ])("%j reads as %j", (input, parts) => {
    if (parts) expect(parseReleaseVersion(input)).toEqual(parts);
    else expect(() => parseReleaseVersion(input)).toThrow(`unparseable version: ${input === undefined ? "" : String(input)}`);
  });

  it.each<[string, string, number]>([
    ["1.2", "1.2.0", 0],
    ["0.1.25", "0.1.24", 1],
    ["0.1.9", "0.1.10", -1],
    ["0.2", "0.1.99", 1],
    ["1.0.0.1", "1", 1],
    ["v0.1.25", "0.1.25-beta.1", 0],
  ])("%s against %s is %i", (a, b, order) => {
    expect(compareReleaseVersions(parseReleaseVersion(a), parseReleaseVersion(b))).toBe(order);
  });
});
