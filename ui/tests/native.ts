// The native side as the interface's tests fake it, all here: one recording wire, and the fakes
// built on it (fixed answers per command, the same with event subscriptions, answers a test may
// change or hold back, and the account flows' side with its epoch and credential). Every call is
// kept with a copy of its arguments as they were sent.
import { nativeHooks, setNativeWire } from "../src/native/bridge";

export type NativeCall = { cmd: string; args: Record<string, unknown> };
export type NativeAnswer = (args: Record<string, unknown>) => unknown;

// Every command reaches `answer` with its arguments as sent (so a channel among them still
// works); a throw is the command's refusal. The calls go to `calls`, which is returned.
export function recordingNative(answer: (cmd: string, args: Record<string, unknown>, call: NativeCall) => unknown, calls: NativeCall[] = []): NativeCall[] {
  setNativeWire({
    post: async (cmd, args) => {
      const call = { cmd, args: JSON.parse(JSON.stringify(args)) as Record<string, unknown> };
      calls.push(call);
      return answer(cmd, args, call);
    },
  });
  return calls;
}

// No native side at all: every command is refused.
export function noNative(): void {
  recordingNative(() => {
    throw "no native side";
  });
}

const argsOf = (calls: NativeCall[], cmd: string) => calls.filter((c) => c.cmd === cmd).map((c) => c.args);

// An answer per command: a value, or a function of the arguments. Any other command is refused.
export function fakeNative(answers: Record<string, NativeAnswer | unknown> = {}) {
  return recordingNative((cmd, args) => {
    if (!Object.hasOwn(answers, cmd)) throw `unknown command ${cmd}`;
    const answer = answers[cmd];
    return typeof answer === "function" ? (answer as NativeAnswer)(args) : answer;
  });
}

export const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

// The same fake with event subscriptions: each answers an id, and `emit` delivers a payload to the
// latest subscriber of a name through the native hook.
export function fakeNativeWithEvents(answers: Record<string, NativeAnswer | unknown> = {}) {
  const listened: Record<string, number> = {};
  let next = 1;
  const calls = fakeNative({
    "plugin:event|listen": (a: Record<string, unknown>) => {
      listened[String(a.event)] = next;
      return next++;
    },
    "plugin:event|unlisten": null,
    ...answers,
  });
  const emit = (name: string, payload: unknown) => nativeHooks().onEvent(listened[name], payload);
  return { calls, emit };
}

// Answers a test may replace while it runs (or hold back, with `held`), and the arguments each
// command was sent.
export interface ScriptedNative {
  calls: NativeCall[];
  answers: Record<string, NativeAnswer>;
  named(cmd: string): Record<string, unknown>[];
}

export function scriptedNative(answers: Record<string, NativeAnswer>): ScriptedNative {
  const fake: ScriptedNative = { calls: [], answers, named: (cmd) => argsOf(fake.calls, cmd) };
  recordingNative((cmd, args) => {
    const answer = fake.answers[cmd];
    if (!answer) throw `unknown command ${cmd}`;
    return answer(args);
  }, fake.calls);
  return fake;
}

// The account flows' native side: the transition epoch, the stored credential, and a handler per
// command that a test may replace; a handler sees the fake, to read or change its state.
export type AccountHandler = (args: Record<string, unknown>, fake: AccountNative) => unknown;

export interface AccountNative {
  calls: NativeCall[];
  epoch: number;
  credential: string | null;
  handlers: Record<string, AccountHandler>;
  named(cmd: string): Record<string, unknown>[];
}

export function accountNative(overrides: Record<string, AccountHandler> = {}): AccountNative {
  const fake: AccountNative = { calls: [], epoch: 0, credential: null, handlers: {}, named: (cmd) => argsOf(fake.calls, cmd) };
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
  recordingNative((cmd, args) => {
    const handler = fake.handlers[cmd];
    if (!handler) throw `unknown command ${cmd}`;
    return handler(args, fake);
  }, fake.calls);
  return fake;
}
