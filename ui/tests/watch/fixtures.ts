// What the watch tests share: a local storage in memory and a native side whose answers a test
// can hold back and release.
import { setNativeWire } from "../../src/native/bridge";

export function memoryStorage(initial: Record<string, string> = {}): Storage {
  const data = new Map(Object.entries(initial));
  return {
    get length() {
      return data.size;
    },
    key: (i: number) => [...data.keys()][i] ?? null,
    getItem: (k: string) => data.get(k) ?? null,
    setItem: (k: string, v: string) => void data.set(k, v),
    removeItem: (k: string) => void data.delete(k),
    clear: () => data.clear(),
  };
}

export type Answer = (args: Record<string, unknown>) => unknown;

export interface ScriptedNative {
  calls: [string, Record<string, unknown>][];
  answers: Record<string, Answer>;
  named(cmd: string): Record<string, unknown>[];
}

export function scriptedNative(answers: Record<string, Answer>): ScriptedNative {
  const fake: ScriptedNative = {
    calls: [],
    answers,
    named: (cmd) => fake.calls.filter(([c]) => c === cmd).map(([, a]) => a),
  };
  setNativeWire({
    post: async (cmd, args) => {
      fake.calls.push([cmd, JSON.parse(JSON.stringify(args)) as Record<string, unknown>]);
      const answer = fake.answers[cmd];
      if (!answer) throw `unknown command ${cmd}`;
      return answer(args);
    },
  });
  return fake;
}

// A promise with its settle functions, for answers that come when the test says.
export { deferred as held } from "../deferred";
