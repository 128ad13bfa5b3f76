// The one road of the interface's front-end log codes and product events. Fire and forget:
// nothing here throws. They reach the page's sink (the native debug log and the product events)
// unless another was passed in: a test passes one that keeps what was sent.
import { captureEvent as captureProductEvent } from "../analytics/capture";
import { logFrontendCode } from "../native/frontendLog";

export interface TelemetrySink {
  log(code: string, properties?: Record<string, unknown>): void;
  event(name: string, properties?: Record<string, unknown>): void;
}

export const pageTelemetry: TelemetrySink = {
  // A log entry carries at most one whole number: the status, where the flow has one. Codes the
  // page's log does not know are dropped there, as every unknown code is.
  log(code, properties) {
    const status = properties?.status;
    logFrontendCode(code, typeof status === "number" ? status : undefined);
  },
  event(name, properties) {
    captureProductEvent(name, properties);
  },
};

let sink: TelemetrySink = pageTelemetry;

// Sends everything to `next` until the returned function puts the page's sink back.
export function setTelemetrySink(next: TelemetrySink): () => void {
  sink = next;
  return () => {
    if (sink === next) sink = pageTelemetry;
  };
}

export function logCode(code: string, properties?: Record<string, unknown>): void {
  try {
    sink.log(code, properties);
  } catch {
    // reporting never disturbs the caller
  }
}

export function captureEvent(name: string, properties?: Record<string, unknown>): void {
  try {
    sink.event(name, properties);
  } catch {
    // reporting never disturbs the caller
  }
}
