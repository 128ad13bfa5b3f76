// What the page knows of a lost record of linked manuscripts: the native start-up's word with the
// previous run's outcome (a damaged store set aside, or an empty one in a folder used before), or
// the page's own persisted record of indexed manuscripts that the native list no longer holds.
import { createStore } from "zustand/vanilla";

export type StoreDamage = "moved_aside" | "emptied";

export const STORE_DAMAGE_TITLE = "Link your manuscripts again";
export const STORE_MOVED_ASIDE_TEXT =
  "Quenbrix couldn't read its record of your linked manuscripts, so it put that record aside and started a new one. Your manuscripts are untouched, but they must be linked again.";
export const STORE_EMPTIED_TEXT =
  "Quenbrix's record of your linked manuscripts was found empty, although manuscripts were linked here before. Your manuscripts are untouched, but they must be linked again.";

export function storeDamageText(damage: StoreDamage): string {
  return damage === "moved_aside" ? STORE_MOVED_ASIDE_TEXT : STORE_EMPTIED_TEXT;
}

interface DamageState {
  damage: StoreDamage | null;
  closed: boolean;
}

export const storeDamageState = createStore<DamageState>(() => ({ damage: null, closed: false }));

// A word the page cannot read is dropped; the set-aside store is the stronger news and is kept.
export function noteStoreDamage(word: unknown): void {
  if (word !== "moved_aside" && word !== "emptied") return;
  const current = storeDamageState.getState().damage;
  if (current === "moved_aside") return;
  storeDamageState.setState({ damage: word, closed: false });
}

export function closeStoreDamage(): void {
  storeDamageState.setState({ closed: true });
}

// For tests: a fresh page.
export function resetStoreDamageForTest(): void {
  storeDamageState.setState({ damage: null, closed: false });
}
