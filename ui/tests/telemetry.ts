// A telemetry sink for tests: it keeps every log code and product event it was given, then passes
// each on to the page's sink, so the native log still sees what it would.
import { pageTelemetry, setTelemetrySink } from "../src/diagnostics/telemetry";

export interface TelemetryCall {
  kind: "log" | "event";
  name: string;
  properties?: Record<string, unknown>;
}

export function recordTelemetry() {
  const calls: TelemetryCall[] = [];
  const keep = (kind: TelemetryCall["kind"], name: string, properties?: Record<string, unknown>) => calls.push(properties ? { kind, name, properties } : { kind, name });
  const stop = setTelemetrySink({
    log(code, properties) {
      keep("log", code, properties);
      pageTelemetry.log(code, properties);
    },
    event(name, properties) {
      keep("event", name, properties);
      pageTelemetry.event(name, properties);
    },
  });
  return {
    calls,
    stop,
    // The account flows read them in their own form.
    logged: () => calls.filter((c) => c.kind === "log").map((c) => (c.properties ? { code: c.name, fields: c.properties } : { code: c.name })),
    captured: () => calls.filter((c) => c.kind === "event").map((c) => (c.properties ? { name: c.name, props: c.properties } : { name: c.name })),
  };
}

export type TelemetryRecorder = ReturnType<typeof recordTelemetry>;
