// A fake native side for interface tests: answers per command, and the calls it received.
import { nativeHooks, setNativeWire } from "../src/native/bridge";

export type NativeCall = { cmd: string; args: Record<string, unknown> };
export type NativeAnswer = (args: Record<string, unknown>) => unknown;

export function fakeNative(answers: Record<string, NativeAnswer | unknown> = {}) {
  const calls: NativeCall[] = [];
  setNativeWire({
    post: async (cmd, args) => {
      calls.push({ cmd, args: JSON.parse(JSON.stringify(args)) });
      if (!Object.hasOwn(answers, cmd)) throw `unknown command ${cmd}`;
      const answer = answers[cmd];
      return typeof answer === "function" ? (answer as NativeAnswer)(args) : answer;
    },
  });
  return calls;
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
