// A scripted native side for the account flows: every command answers from a handler that a test
// may replace; each call is recorded with a copy of its arguments.
import { setNativeWire } from "../../src/native/bridge";
import { appStore } from "../../src/store/pageStore";
import { resetTransitionsForTest } from "../../src/store/transitions";
import { resetSignInForTest } from "../../src/account/signIn";
import { resetRefreshGateForTest } from "../../src/account/session";
import { resetAccountTelemetry } from "../../src/diagnostics/telemetry";
import { startValues } from "../../src/store/fields";

export type Call = { cmd: string; args: Record<string, unknown> };
export type Handler = (args: Record<string, unknown>, fake: NativeFake) => unknown;

export interface NativeFake {
  calls: Call[];
  epoch: number;
  credential: string | null;
  handlers: Record<string, Handler>;
  named(cmd: string): Record<string, unknown>[];
}

export function nativeFake(overrides: Record<string, Handler> = {}): NativeFake {
  const fake: NativeFake = {
    calls: [],
    epoch: 0,
    credential: null,
    handlers: {},
    named: (cmd) => fake.calls.filter((c) => c.cmd === cmd).map((c) => c.args),
  };
  const stale = (args: Record<string, unknown>) => {
    if (args.transitionEpoch !== undefined && args.transitionEpoch !== fake.epoch) throw "stale account transition";
  };
  fake.handlers = {
    get_account_transition_epoch: () => fake.epoch,
    begin_account_transition: () => {
      fake.epoch += 1;
      return { previousEpoch: fake.epoch - 1, currentEpoch: fake.epoch };
    },
    stop_watching: () => true,
    start_watching: () => ({}),
    reassign_watcher_owner: () => true,
    set_account_scope: (a) => {
      stale(a);
      return "0123456789abcdef";
    },
    clear_account_scope: () => null,
    restore_last_account_scope: () => true,
    invalidate_account_session: () => null,
    purge_account_data: () => true,
    get_credential: () => fake.credential,
    store_credential: (a) => {
      stale(a);
      fake.credential = a.value as string;
      return { durable: true, backend: "os_keyring" };
    },
    delete_credential: (a) => {
      stale(a);
      fake.credential = null;
      return null;
    },
    record_diagnostic_event: () => null,
    "plugin:shell|open": () => null,
    "plugin:deep-link|get_current": () => null,
    "plugin:event|listen": () => 1,
    "plugin:event|unlisten": () => null,
    ...overrides,
  };
  setNativeWire({
    post: async (cmd, args) => {
      fake.calls.push({ cmd, args: JSON.parse(JSON.stringify(args)) as Record<string, unknown> });
      const handler = fake.handlers[cmd];
      if (!handler) throw `unknown command ${cmd}`;
      return handler(args, fake);
    },
  });
  return fake;
}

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
