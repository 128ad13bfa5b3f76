// Modal dialogs: the page behind is inert, the focus is trapped inside and goes back to where it
// was when the dialog closes, and Escape closes it (Radix's dialog does all three).
import { AlertDialog as Alert, Dialog as Modal } from "radix-ui";
import { useRef, type ReactNode } from "react";

import { cn } from "./cn";

const OVERLAY = "fixed inset-0 z-40 bg-black/40";
const CONTENT =
  "fixed top-1/2 left-1/2 z-50 grid max-h-[calc(100dvh-2rem)] w-[calc(100vw-2rem)] max-w-md -translate-1/2 gap-3 overflow-y-auto rounded-lg border border-border bg-popover p-5 text-popover-foreground shadow-lg";
const TITLE = "m-0 text-lg font-semibold";
const DESCRIPTION = "m-0 text-sm text-muted-foreground";
export const DIALOG_ACTIONS = "flex flex-wrap justify-end gap-2";

// Radix gives the focus back to its own trigger only; our dialogs are opened by ordinary buttons
// (a manuscript's row, a notice), so the focus goes back to whatever held it when the dialog opened,
// while that is still in the page.
function useFocusReturn() {
  const opener = useRef<HTMLElement | null>(null);
  return {
    onOpenAutoFocus: () => {
      opener.current = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    },
    onCloseAutoFocus: (e: Event) => {
      const back = opener.current;
      opener.current = null;
      if (back?.isConnected) {
        e.preventDefault();
        back.focus();
      }
    },
  };
}

// Without a description the dialog says it has none, rather than pointing at a missing element.
const describedBy = (description: ReactNode) => (description ? {} : { "aria-describedby": undefined });

export interface DialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  title: ReactNode;
  description?: ReactNode;
  children?: ReactNode;
  className?: string;
}

// An ordinary dialog: a click outside or Escape closes it.
export function Dialog({ open, onOpenChange, title, description, children, className }: DialogProps) {
  const focusReturn = useFocusReturn();
  return (
    <Modal.Root open={open} onOpenChange={onOpenChange}>
      <Modal.Portal>
        <Modal.Overlay className={OVERLAY} />
        <Modal.Content className={cn(CONTENT, className)} {...describedBy(description)} {...focusReturn}>
          <Modal.Title className={TITLE}>{title}</Modal.Title>
          {description ? <Modal.Description className={DESCRIPTION}>{description}</Modal.Description> : null}
          {children}
        </Modal.Content>
      </Modal.Portal>
    </Modal.Root>
  );
}

// A confirmation: only its own buttons or Escape close it, never a stray click beside it.
export function ConfirmDialog({ open, onOpenChange, title, description, children, className }: DialogProps) {
  const focusReturn = useFocusReturn();
  return (
    <Alert.Root open={open} onOpenChange={onOpenChange}>
      <Alert.Portal>
        <Alert.Overlay className={OVERLAY} />
        <Alert.Content className={cn(CONTENT, className)} {...describedBy(description)} {...focusReturn}>
          <Alert.Title className={TITLE}>{title}</Alert.Title>
          {description ? <Alert.Description className={DESCRIPTION}>{description}</Alert.Description> : null}
          {children}
        </Alert.Content>
      </Alert.Portal>
    </Alert.Root>
  );
}

export const ConfirmCancel = Alert.Cancel;
export const ConfirmAction = Alert.Action;
