// @vitest-environment node
// The whole road of the page's recovery probe against the live double: a heartbeat-only stream,
// then a service that stops answering, then one that answers again.
import { afterEach, beforeEach, expect, it } from "vitest";

import { startDouble, type ServiceDouble } from "../../double/server";
import { probeRecovery, RECOVERY_LIMITS } from "../../src/dev/serviceProbe";

let double: ServiceDouble;
beforeEach(async () => {
  double = await startDouble();
});
afterEach(async () => {
  await double.close();
});

it("a silent service: the upload is queued within its limit, the stream falls back, and the queued save never replaces the newer one", async () => {
  const report = await probeRecovery(double.issueToken(), double.url, `${double.url}/api`);
  expect(report.error).toBeNull();
  expect(report.transportBefore).toBe("sse");
  expect(report.uploadFailure).toBe(`NetworkError: Request timed out after ${RECOVERY_LIMITS.requestTimeoutMs} ms`);
  // Slack for a loaded machine; without a limit the upload would never have failed.
  expect(report.uploadFailedAfterMs).toBeLessThan(RECOVERY_LIMITS.requestTimeoutMs * 3 + 2000);
  expect(report.queuedAfterFailure).toBe(1);
  expect(report.transportAfter).toBe("polling");
  expect(report.contentAtService).toBe("Draft three.");
  expect(report.queuedAtEnd).toBe(0);
});
