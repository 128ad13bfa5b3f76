import { describe, expect, it } from "vitest";

import { expiryOf } from "../../src/client/lifetime";

const EXPIRES = "2026-03-01T11:00:00Z";
const at = Date.parse(EXPIRES);
const serviceNow = Date.parse("2026-03-01T10:00:00Z");

describe("the session's expiry on the local clock", () => {
  it.each([
    ["an unreadable expiry turns the check off", "soon", { serviceDate: new Date(serviceNow).toUTCString(), receivedAtMs: serviceNow }, null],
    ["without the answer's time it is taken as it is", EXPIRES, undefined, at],
    ["an answer without a readable time is taken as it is", EXPIRES, { serviceDate: "yesterday", receivedAtMs: serviceNow + 3_600_000 }, at],
    ["a clock within the whole second and the answer's way takes it as it is", EXPIRES, { serviceDate: new Date(serviceNow).toUTCString(), receivedAtMs: serviceNow + 1500 }, at],
    // The local clock an hour fast: the lifetime counts from arrival, less the second the
    // service's time may have been into, so it ends early, never late.
    [
      "a clock an hour fast counts the lifetime from the answer's arrival",
      EXPIRES,
      { serviceDate: new Date(serviceNow).toUTCString(), receivedAtMs: serviceNow + 3_600_000 },
      serviceNow + 3_600_000 + (at - serviceNow - 1000),
    ],
    ["a clock an hour slow does too", EXPIRES, { serviceDate: new Date(serviceNow).toUTCString(), receivedAtMs: serviceNow - 3_600_000 }, serviceNow - 3_600_000 + (at - serviceNow - 1000)],
  ])("%s", (_name, expiresAt, answered, expected) => {
    expect(expiryOf(expiresAt, answered)).toBe(expected);
  });
});
