// A short text shown beside a control while it is pointed at or focused, and a cut title that
// shows its full text so.
import { Tooltip as Parts } from "radix-ui";
import type { ReactElement, ReactNode } from "react";

import { cn } from "./cn";

export function Tooltip({ text, children }: { text: ReactNode; children: ReactElement }) {
  return (
    // A provider of its own, so a tooltip works wherever it is drawn, also in a test of one card.
    <Parts.Provider delayDuration={400}>
      <Parts.Root>
        <Parts.Trigger asChild>{children}</Parts.Trigger>
        <Parts.Portal>
          <Parts.Content
            sideOffset={4}
            collisionPadding={8}
            className="z-50 max-w-[min(24rem,calc(100vw-1rem))] rounded-md bg-foreground px-2 py-1 text-xs break-words text-background shadow-md"
          >
            {text}
          </Parts.Content>
        </Parts.Portal>
      </Parts.Root>
    </Parts.Provider>
  );
}

// A title on one line, cut with an ellipsis where the room ends; its full text is its tooltip and
// stays in the page for screen readers. It takes the focus only where the tooltip is its one way in.
export function TruncatedText({ text, className, focusable = false }: { text: string; className?: string; focusable?: boolean }) {
  return (
    <Tooltip text={text}>
      <span className={cn("block min-w-0 truncate", className)} tabIndex={focusable ? 0 : undefined}>
        {text}
      </span>
    </Tooltip>
  );
}
