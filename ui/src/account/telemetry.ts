// The account flows' one door to front-end log codes and product analytics. The calls are also
// remembered, which lets tests see what the flows report. Fire and forget: nothing here throws.
import { captureEvent } from "../analytics/capture";
import { logFrontendCode } from "../diagnostics/frontendLog";

export interface AccountLogCall {
  code: string;
  fields?: Record<string, unknown>;
}
export interface AccountEventCall {
  name: string;
  props?: Record<string, unknown>;
}

const logged: AccountLogCall[] = [];
const captured: AccountEventCall[] = [];
const KEEP = 200;

function keep<T>(list: T[], item: T): void {
  list.push(item);
  if (list.length > KEEP) list.splice(0, list.length - KEEP);
}

export function logAccountCode(code: string, fields?: Record<string, unknown>): void {
  keep(logged, fields ? { code, fields } : { code });
  // A log entry carries at most one whole number: the status, where the flow has one.
  const status = fields?.status;
  logFrontendCode(code, typeof status === "number" ? status : undefined);
}

export function captureAccountEvent(name: string, props?: Record<string, unknown>): void {
  keep(captured, props ? { name, props } : { name });
  captureEvent(name, props);
}

// For tests: what was reported since the last reset.
export function accountTelemetry(): { logged: AccountLogCall[]; captured: AccountEventCall[] } {
  return { logged: [...logged], captured: [...captured] };
}
export function resetAccountTelemetry(): void {
  logged.length = 0;
  captured.length = 0;
}
