// What the account tests share beside the native fake: a fresh page and a token of a given expiry.
import { appStore } from "../../src/store/pageStore";
import { resetTransitionsForTest } from "../../src/store/transitions";
import { resetSignInForTest } from "../../src/account/signIn";
import { resetRefreshGateForTest } from "../../src/account/session";
import { resetAccountTelemetry } from "../../src/diagnostics/telemetry";
import { startValues } from "../../src/store/fields";

// A fresh page: store, epoch, chain, sign-in state, refresh gate and local storage.
export function freshPage(): void {
  resetTransitionsForTest();
  resetSignInForTest();
  resetRefreshGateForTest();
  resetAccountTelemetry();
  localStorage.clear();
  appStore.setState({ ...startValues() });
}

// A JSON Web Token shape with the given expiry (seconds); the signature is not checked here.
export function tokenExpiringAt(expSeconds: unknown): string {
  const part = (v: unknown) => Buffer.from(JSON.stringify(v)).toString("base64url");
  return `${part({ alg: "none" })}.${part({ sub: "user-1", exp: expSeconds })}.sig`;
}
