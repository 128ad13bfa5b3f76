// The one road of the interface's front-end log codes and product events. Fire and forget:
// nothing here throws. The calls are also remembered (the last few hundred), so tests can read
// what was sent.
import { captureEvent as captureProductEvent } from "../analytics/capture";
import { logFrontendCode } from "../native/frontendLog";

export interface TelemetryCall {
  kind: "log" | "event";
  name: string;
  properties?: Record<string, unknown>;
}

export const telemetryCalls: TelemetryCall[] = [];
const KEEP = 500;

function remember(call: TelemetryCall): void {
  telemetryCalls.push(call);
  if (telemetryCalls.length > KEEP) telemetryCalls.splice(0, telemetryCalls.length - KEEP);
}

export function logCode(code: string, properties?: Record<string, unknown>): void {
  remember(properties ? { kind: "log", name: code, properties } : { kind: "log", name: code });
  // A log entry carries at most one whole number: the status, where the flow has one. Codes the
  // page's log does not know are dropped there, as every unknown code is.
  const status = properties?.status;
  logFrontendCode(code, typeof status === "number" ? status : undefined);
}

export function captureEvent(name: string, properties?: Record<string, unknown>): void {
  remember(properties ? { kind: "event", name, properties } : { kind: "event", name });
  captureProductEvent(name, properties);
}

// For the account flows' tests, in the form they read: what was logged and captured since the last reset.
export function accountTelemetry(): { logged: { code: string; fields?: Record<string, unknown> }[]; captured: { name: string; props?: Record<string, unknown> }[] } {
  return {
    logged: telemetryCalls.filter((c) => c.kind === "log").map((c) => (c.properties ? { code: c.name, fields: c.properties } : { code: c.name })),
    captured: telemetryCalls.filter((c) => c.kind === "event").map((c) => (c.properties ? { name: c.name, props: c.properties } : { name: c.name })),
  };
}
export function resetAccountTelemetry(): void {
  telemetryCalls.length = 0;
}
