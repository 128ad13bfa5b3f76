// A manuscript's settings writes, one after the other: each change is in the store at once, then
// sent as the store holds the whole record when its turn comes; a failed write puts back only the
// keys that no later change has touched since.
import { currentTransitionEpoch } from "../store/transitions";
import { invoke } from "../native/bridge";
import { effectiveSourceSettings, type AppStore } from "../store/appStore";
import type { SourceSettings } from "../store/records";

export const SAVE_FAILED_TEXT = "Quenbrix couldn't save these settings. Try the change again.";

export interface SaveOptions {
  beforeWrite?: () => Promise<void>;
  onFailure?: () => void;
}

export function sendSourceSettings(store: AppStore, path: string): Promise<unknown> {
  const { projectId, ...settings } = effectiveSourceSettings(store.getState(), path);
  return invoke("update_source_settings", { path, projectId, settings, transitionEpoch: currentTransitionEpoch() });
}

const same = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);

export class SettingsWriteChain {
  readonly #store: AppStore;
  readonly #path: string;
  readonly #showError: (text: string | null) => void;
  #chain: Promise<unknown> = Promise.resolve();
  #counter = 0;

  constructor(store: AppStore, path: string, showError: (text: string | null) => void) {
    this.#store = store;
    this.#path = path;
    this.#showError = showError;
  }

  current(): SourceSettings {
    return effectiveSourceSettings(this.#store.getState(), this.#path);
  }

  save(next: SourceSettings, previous: SourceSettings, options: SaveOptions = {}): Promise<boolean> {
    const number = ++this.#counter;
    const keys = (Object.keys(next) as (keyof SourceSettings)[]).filter((k) => !same(next[k], previous[k]));
    this.#store.getState().updateSourceSettings(this.#path, next);
    this.#showError(null);
    const write = async () => {
      if (options.beforeWrite) await options.beforeWrite();
      await sendSourceSettings(this.#store, this.#path);
    };
    const result = this.#chain.then(write, write).then(
      () => {
        if (number === this.#counter) this.#showError(null);
        return true;
      },
      () => {
        const now = this.current();
        const back: Partial<SourceSettings> = {};
        for (const k of keys) if (same(now[k], next[k])) Object.assign(back, { [k]: previous[k] });
        if (Object.keys(back).length > 0) this.#store.getState().updateSourceSettings(this.#path, back);
        if (options.onFailure) options.onFailure();
        else this.#showError(SAVE_FAILED_TEXT);
        return false;
      },
    );
    this.#chain = result;
    return result;
  }

  // A plain change: the current settings with the change, against the current settings.
  change(patch: Partial<SourceSettings>): Promise<boolean> {
    const current = this.current();
    return this.save({ ...current, ...patch }, current);
  }
}
