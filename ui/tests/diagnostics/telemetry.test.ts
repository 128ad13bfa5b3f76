import { describe, expect, it } from "vitest";

import { captureEvent, logCode, setTelemetrySink } from "../../src/diagnostics/telemetry";
import { fakeNative, flush } from "../native";
import { recordTelemetry } from "../telemetry";

describe("the telemetry sink", () => {
  it("a sink that throws never reaches the caller", () => {
    const stop = setTelemetrySink({
      log: () => {
        throw new Error("log gone");
      },
      event: () => {
        throw new Error("events gone");
      },
    });
    expect(() => logCode("oauth.token_refresh", { status: 401 })).not.toThrow();
    expect(() => captureEvent("companion.app_recovered")).not.toThrow();
    stop();
  });

  it("a recorder keeps each call and still writes the native log, with the status as its number", async () => {
    const calls = fakeNative({ append_frontend_log: null });
    const telemetry = recordTelemetry();
    logCode("oauth.token_refresh", { status: 401 });
    captureEvent("companion.app_recovered", { source_count: 2 });
    await flush();
    expect(telemetry.calls).toEqual([
      { kind: "log", name: "oauth.token_refresh", properties: { status: 401 } },
      { kind: "event", name: "companion.app_recovered", properties: { source_count: 2 } },
    ]);
    expect(calls).toEqual([{ cmd: "append_frontend_log", args: { level: "DEBUG", code: "oauth.token_refresh", num: 401 } }]);
    telemetry.stop();
  });

  it("stopping a sink that was replaced leaves its successor in place", () => {
    const first = recordTelemetry();
    const second = recordTelemetry();
    first.stop();
    logCode("oauth.session_restored");
    expect(first.calls).toEqual([]);
    expect(second.calls).toEqual([{ kind: "log", name: "oauth.session_restored" }]);
    second.stop();
    logCode("oauth.session_restored");
    expect(second.calls).toHaveLength(1);
  });
});
