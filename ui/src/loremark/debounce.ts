// Typing that becomes a search only once the writer stops: the committed text follows the last
// change after a pause, and a pending change never outlives the view that made it.
import { useEffect, useRef, useState } from "react";

export const TYPING_PAUSE_MS = 300;

export interface TypingDebounce {
  // A change; `immediate` commits at once and drops a pending one.
  change(text: string, immediate?: boolean): void;
  cancel(): void;
}

export function typingDebounce(commit: (text: string) => void, pauseMs = TYPING_PAUSE_MS): TypingDebounce {
  let timer: ReturnType<typeof setTimeout> | null = null;
  const cancel = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
  return {
    change(text, immediate = false) {
      cancel();
      if (immediate) {
        commit(text);
        return;
      }
      timer = setTimeout(() => {
        timer = null;
        commit(text);
      }, pauseMs);
    },
    cancel,
  };
}

// The hook form: `onLeave` runs when the view goes, after the pending commit was dropped.
export function useTypingDebounce(commit: (text: string) => void, onLeave?: () => void): TypingDebounce {
  const latest = useRef({ commit, onLeave });
  useEffect(() => {
    latest.current = { commit, onLeave };
  });
  const [debounce] = useState(() => typingDebounce((t) => latest.current.commit(t)));
  useEffect(
    () => () => {
      debounce.cancel();
      latest.current.onLeave?.();
    },
    [debounce],
  );
  return debounce;
}
