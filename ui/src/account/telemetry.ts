// The account flows' one door to front-end log codes and product analytics. Both are owned
// elsewhere in the interface; until they are wired in here the calls are only remembered, which
// lets tests see what the flows would report. Fire and forget: nothing here ever throws.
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
}

export function captureAccountEvent(name: string, props?: Record<string, unknown>): void {
  keep(captured, props ? { name, props } : { name });
}

// For tests: what was reported since the last reset.
export function accountTelemetry(): { logged: AccountLogCall[]; captured: AccountEventCall[] } {
  return { logged: [...logged], captured: [...captured] };
}
export function resetAccountTelemetry(): void {
  logged.length = 0;
  captured.length = 0;
}
