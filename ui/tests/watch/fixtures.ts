// What the watch tests share: a local storage in memory, and promises a test settles when it says
// (for native answers held back; the native fake itself is tests/native.ts's `scriptedNative`).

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

// A promise with its settle functions, for answers that come when the test says.
export { deferred as held } from "../deferred";
