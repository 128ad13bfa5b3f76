// Where the focus goes when the onboarding moves to another step: to the step's first action, or
// to its heading where it has none (the upload's progress), so the keyboard never falls back to
// the top of the page and a screen reader says where the writer is. Not on the first showing:
// the window just opened and the writer has not acted yet.
import { useEffect, useRef, type RefObject } from "react";

const ACTIONS = "button:not(:disabled), [role=radio]:not([data-disabled]), [role=checkbox]:not(:disabled), input:not(:disabled), select:not(:disabled)";

export function focusFirstAction(box: HTMLElement | null): void {
  if (!box) return;
  const target = box.querySelector<HTMLElement>(ACTIONS) ?? box.querySelector<HTMLElement>("h2[tabindex]");
  target?.focus();
}

export function useStepFocus(box: RefObject<HTMLElement | null>, step: string): void {
  const shown = useRef<string | null>(null);
  useEffect(() => {
    const before = shown.current;
    shown.current = step;
    if (before !== null && before !== step) focusFirstAction(box.current);
  }, [box, step]);
}
