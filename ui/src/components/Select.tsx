// A choice of one from a list that opens below its button; the list is placed to stay inside the
// window (Radix's select, positioned by its popper).
import { Select as Parts } from "radix-ui";
import type { ReactNode } from "react";

import { cn } from "./cn";
import { Icon } from "./icons";

export interface SelectOption {
  value: string;
  label: ReactNode;
}

export interface SelectProps {
  value: string;
  onValueChange: (value: string) => void;
  options: readonly SelectOption[];
  "aria-label"?: string;
  "aria-labelledby"?: string;
  id?: string;
  disabled?: boolean;
  className?: string;
}

export function Select({ value, onValueChange, options, disabled, className, id, ...names }: SelectProps) {
  return (
    <Parts.Root value={value} onValueChange={onValueChange} disabled={disabled}>
      <Parts.Trigger
        id={id}
        aria-label={names["aria-label"]}
        aria-labelledby={names["aria-labelledby"]}
        className={cn(
          "inline-flex min-h-8 min-w-0 cursor-pointer items-center justify-between gap-2 rounded-md border border-input bg-card px-2.5 py-1 text-sm text-foreground disabled:opacity-50 max-lg:min-h-11",
          className,
        )}
      >
        <span className="truncate">
          <Parts.Value />
        </span>
        <Parts.Icon>
          <Icon name="chevron" size={14} className="rotate-90" />
        </Parts.Icon>
      </Parts.Trigger>
      <Parts.Portal>
        <Parts.Content position="popper" sideOffset={4} className="z-50 max-h-(--radix-select-content-available-height) min-w-(--radix-select-trigger-width) overflow-y-auto rounded-md border border-border bg-popover p-1 text-popover-foreground shadow-md">
          <Parts.Viewport>
            {options.map((o) => (
              <Parts.Item
                key={o.value}
                value={o.value}
                className="flex cursor-pointer items-center gap-2 rounded-sm px-2 py-1.5 text-sm outline-none select-none data-highlighted:bg-accent data-[state=checked]:font-medium"
              >
                <Parts.ItemText>{o.label}</Parts.ItemText>
              </Parts.Item>
            ))}
          </Parts.Viewport>
        </Parts.Content>
      </Parts.Portal>
    </Parts.Root>
  );
}
