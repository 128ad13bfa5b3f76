// A box to tick, with its label beside it; the label is its accessible name.
import { Checkbox as Parts } from "radix-ui";
import { useId, type ReactNode } from "react";

import { cn } from "./cn";
import { Icon } from "./icons";

export interface CheckboxProps {
  checked: boolean;
  onCheckedChange: (checked: boolean) => void;
  label: ReactNode;
  disabled?: boolean;
  className?: string;
  "aria-describedby"?: string;
}

export function Checkbox({ checked, onCheckedChange, label, disabled, className, ...rest }: CheckboxProps) {
  const id = useId();
  return (
    <span className={cn("inline-flex items-center gap-2 text-sm", className)}>
      <Parts.Root
        id={id}
        checked={checked}
        disabled={disabled}
        onCheckedChange={(c) => onCheckedChange(c === true)}
        aria-describedby={rest["aria-describedby"]}
        className="grid size-4 shrink-0 cursor-pointer place-items-center rounded-sm border border-input bg-card text-primary-foreground disabled:cursor-not-allowed disabled:opacity-50 data-[state=checked]:border-primary data-[state=checked]:bg-primary"
      >
        <Parts.Indicator>
          <Icon name="check" size={12} />
        </Parts.Indicator>
      </Parts.Root>
      <label htmlFor={id} className="cursor-pointer">
        {label}
      </label>
    </span>
  );
}
