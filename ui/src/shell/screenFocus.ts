// Where the keyboard goes when the main window swaps one screen for another. A screen that takes
// the place of the one the focus was on (the sign-in ends on a restore, the onboarding on the tabs)
// owes the focus to its first action, so the keyboard never falls back to the top of the page. The
// debt is paid whenever the screen can pay it, not only on the render that swapped it in: its first
// action may arrive later, and the control it was given may be drawn anew right after (a restore
// that passes, a step that remounts). A control that anyone else focused meanwhile, the writer or
// the screen itself, ends the debt, so the focus is never taken from where it was put.
import { useEffect, useRef, type RefObject } from "react";

import { focusFirstAction } from "../onboarding/stepFocus";

const ON_DISABLED = ["disabled", "data-disabled", "hidden"];

function focusOnBody(): boolean {
  const active = document.activeElement;
  return active === null || active === document.body;
}

export function useScreenFocus(box: RefObject<HTMLElement | null>, screen: string): void {
  const owed = useRef(false);
  // The control this hook gave the focus to, while the focus stays on it.
  const placed = useRef<HTMLElement | null>(null);
  const shown = useRef(screen);

  const pay = useRef(() => {});
  pay.current = () => {
    if (!focusOnBody()) return;
    const dropped = placed.current !== null && !placed.current.isConnected;
    if (!owed.current && !dropped) return;
    const target = box.current;
    placed.current = null;
    focusFirstAction(target);
    const active = document.activeElement;
    if (target && active instanceof HTMLElement && target.contains(active)) {
      owed.current = false;
      placed.current = active;
    } else {
      owed.current = true;
    }
  };

  useEffect(() => {
    const onFocus = (e: FocusEvent) => {
      if (e.target === placed.current) return;
      placed.current = null;
      owed.current = false;
    };
    document.addEventListener("focusin", onFocus);
    const target = box.current;
    const watch = target ? new MutationObserver(() => pay.current()) : null;
    if (target) watch?.observe(target, { childList: true, subtree: true, attributes: true, attributeFilter: ON_DISABLED });
    return () => {
      document.removeEventListener("focusin", onFocus);
      watch?.disconnect();
    };
  }, [box]);

  useEffect(() => {
    const before = shown.current;
    shown.current = screen;
    if (before !== screen && focusOnBody()) owed.current = true;
    pay.current();
  }, [screen]);
}
