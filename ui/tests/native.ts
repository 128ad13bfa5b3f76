// A fake native side for interface tests: answers per command, and the calls it received.
import { setNativeWire } from "../src/native/bridge";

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
