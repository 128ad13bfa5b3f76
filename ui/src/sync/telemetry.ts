// The one road of this area's front-end log codes and product events. Until the shared log
// capture and analytics land these are no-ops that only remember the calls, so tests can read
// what would have been sent.

export interface TelemetryCall {
  kind: "log" | "event";
  name: string;
  properties?: Record<string, unknown>;
}

export const telemetryCalls: TelemetryCall[] = [];

export function logCode(code: string, properties?: Record<string, unknown>): void {
  telemetryCalls.push({ kind: "log", name: code, properties });
}

export function captureEvent(name: string, properties?: Record<string, unknown>): void {
  telemetryCalls.push({ kind: "event", name, properties });
}
