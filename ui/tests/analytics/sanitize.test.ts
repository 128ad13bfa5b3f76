import { describe, expect, it } from "vitest";
import { createHash } from "node:crypto";

import { ALLOWED_KEYS, fnvDigest, IDENTIFIER_KEYS, identifierDigest, osOfUserAgent, releaseChannelOf, sanitizeEventProperties } from "../../src/analytics/sanitize";

const FIXED = { schema_version: 1, redaction_version: "2026-06-29", manuscript_text_included: false };
const SHA_ABC = "sha256:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

describe("identifier digests", () => {
  it("gives the vectors for abc in both forms", async () => {
    expect(await identifierDigest("abc")).toBe(SHA_ABC);
    expect(await identifierDigest("abc", null)).toBe("fnv:1a47e90bdb3cf3e1");
    expect(fnvDigest("abc")).toBe("fnv:1a47e90bdb3cf3e1");
  });

  it("digests UTF-8 bytes with SHA-256 and UTF-16 code units with FNV", async () => {
    expect(await identifierDigest("é")).toBe("sha256:" + createHash("sha256").update(Buffer.from("é", "utf8")).digest("hex"));
    // Lanes are kept to 32 bits and printed at full width.
    expect(fnvDigest("")).toBe("fnv:811c9dc501000193");
    expect(fnvDigest("\u{1F600}")).toMatch(/^fnv:[0-9a-f]{16}$/);
    expect(fnvDigest("\u{1F600}")).not.toBe(fnvDigest("\uD83D"));
  });
});

describe("sanitizeEventProperties", () => {
  it("starts with the three fixed keys, then the caller's keys in the caller's order", async () => {
    const out = await sanitizeEventProperties({ tab: "search", path: "/home/w/Novel.scriv", first_run: true });
    expect(Object.keys(out)).toEqual(["schema_version", "redaction_version", "manuscript_text_included", "tab", "source_hash", "first_run"]);
    expect(out).toMatchObject(FIXED);
  });

  it.each(Object.entries(IDENTIFIER_KEYS))("sends %s only as %s, the digest of its text", async (key, hashed) => {
    const out = await sanitizeEventProperties({ [key]: 42 });
    expect(out).toEqual({ ...FIXED, [hashed]: await identifierDigest("42") });
    expect(out).not.toHaveProperty(key);
  });

  it("hashes the full path of a Final Draft file into source_hash", async () => {
    const out = await sanitizeEventProperties({ path: "C:\\Users\\ann\\Scripts\\Pilot.fdx", platform: "final_draft" });
    expect(out.source_hash).toMatch(/^sha256:[0-9a-f]{64}$/);
    expect(JSON.stringify(out)).not.toContain("Pilot");
  });

  const rows: [string, unknown, boolean][] = [
    ["reason", "timeout", true],
    ["reason", "Timeout", false],
    ["reason", "time out", false],
    ["reason", "a".repeat(64), true],
    ["reason", "a".repeat(65), false],
    ["cadence", "on_save", true],
    ["from", "sse", true],
    ["to", "9polling", false],
    ["error_code", "unapproved_version", true],
    ["stage", "download-step", false],
    ["last_error_code", "watcher.path_missing", true],
    ["last_error_code", "x".repeat(64), true],
    ["last_error_code", "x".repeat(65), false],
    ["last_error_code", "a/b", false],
    ["last_error_code", "a\\b", false],
    ["tab", "", true],
    ["duration_ms", 12.5, true],
    ["first_run", false, true],
    ["severity_counts", { error: 2, warning: 0, info: 1 }, true],
    ["severity_counts", {}, true],
    ["severity_counts", { error: "2" }, false],
    ["severity_counts", { nested: { error: 1 } }, false],
    ["severity_counts", [1, 2], false],
    ["items", [], false],
    ["update_available", null, false],
    ["decision_reason", "newer", false],
    ["channel", "beta", false],
    ["title", "Chapter 1", false],
    ["text", "It was a dark and stormy night", false],
  ];
  it.each(rows)("%s = %j passes: %s", async (key, value, passes) => {
    const out = await sanitizeEventProperties({ [key]: value });
    if (passes) expect(out).toEqual({ ...FIXED, [key]: value });
    else expect(out).toEqual(FIXED);
  });

  it("keeps exactly the 41 allow-listed keys", () => {
    expect(ALLOWED_KEYS.size).toBe(41);
  });
});

describe("base property words", () => {
  it.each([
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15", "macos"],
    ["Mozilla/5.0 (Windows NT 10.0; Win64; x64) Edg/120", "windows"],
    ["Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)", "linux"],
    ["Mozilla/5.0 (X11; FreeBSD amd64)", "linux"],
    ["MOZILLA (LINUX)", "linux"],
    // The rule looks for letters, not words: "darwin" holds "win".
    ["darwin", "windows"],
    ["Haiku", "other"],
    ["", "other"],
  ])("user agent %j gives %s", (ua, os) => expect(osOfUserAgent(ua)).toBe(os));

  it.each([
    ["0.1.24", "stable"],
    ["1.0.0-beta.2", "beta"],
    ["1.0.0-alpha.1", "alpha"],
    ["1.0.0-alpha-beta", "alpha"],
    ["0.0.0", "dev"],
    ["0.2.0-dev", "dev"],
    ["0.0.0.1", "stable"],
  ])("version %s is on the %s channel", (version, channel) => expect(releaseChannelOf(version)).toBe(channel));
});
