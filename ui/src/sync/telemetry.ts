// The one road of this area's front-end log codes and product events. The calls are also
// remembered (the last few hundred), so tests can read what was sent.
import { captureEvent as captureProductEvent } from "../analytics/capture";
import { logFrontendCode } from "../diagnostics/frontendLog";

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
  remember({ kind: "log", name: code, properties });
  // Codes the page's log does not know are dropped there, as every unknown code is.
  logFrontendCode(code);
}

export function captureEvent(name: string, properties?: Record<string, unknown>): void {
  remember({ kind: "event", name, properties });
  captureProductEvent(name, properties);
}
