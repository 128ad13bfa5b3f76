// What the account tests share beside the native fake: a fresh page and a token of a given expiry.
import { appStore } from "../../src/store/pageStore";
import { resetTransitionsForTest } from "../../src/store/transitions";
import { resetSignInForTest } from "../../src/account/signIn";
import { resetRefreshGateForTest } from "../../src/account/session";
import { startValues } from "../../src/store/fields";
import { recordTelemetry, type TelemetryRecorder } from "../telemetry";

// A fresh page: store, epoch, chain, sign-in state, refresh gate and local storage; what it reports
// goes to the recorder returned.
export function freshPage(): TelemetryRecorder {
  resetTransitionsForTest();
  resetSignInForTest();
  resetRefreshGateForTest();
  const telemetry = recordTelemetry();
  localStorage.clear();
  appStore.setState({ ...startValues() });
  return telemetry;
}

// A JSON Web Token shape with the given expiry (seconds); the signature is not checked here.
export function tokenExpiringAt(expSeconds: unknown): string {
  const part = (v: unknown) => Buffer.from(JSON.stringify(v)).toString("base64url");
  return `${part({ alg: "none" })}.${part({ sub: "user-1", exp: expSeconds })}.sig`;
}
