// A choice of one among a few, each with its label beside its circle; arrow keys move the choice.
import { RadioGroup as Parts } from "radix-ui";
import { useId, type ComponentProps, type ReactNode } from "react";

import { cn } from "./cn";

export function RadioGroup({ className, ...rest }: ComponentProps<typeof Parts.Root>) {
  return <Parts.Root className={cn("grid gap-2", className)} {...rest} />;
}

export function RadioItem({ value, label, hint, disabled }: { value: string; label: ReactNode; hint?: ReactNode; disabled?: boolean }) {
  const id = useId();
  // The hint describes the choice rather than naming it, so the name stays the label alone.
  const hintId = `${id}-hint`;
  return (
    <div className="flex items-start gap-2">
      <Parts.Item
        id={id}
        value={value}
        disabled={disabled}
        aria-describedby={hint ? hintId : undefined}
        className="mt-0.5 grid size-4 shrink-0 cursor-pointer place-items-center rounded-full border border-input bg-card disabled:cursor-not-allowed disabled:opacity-50 data-[state=checked]:border-primary"
      >
        <Parts.Indicator className="size-2 rounded-full bg-primary" />
      </Parts.Item>
      <div className="grid min-w-0 gap-0.5 text-sm">
        <label htmlFor={id} className="qb-choice__label cursor-pointer">
          {label}
        </label>
        {hint ? (
          <span id={hintId} className="text-muted-foreground">
            {hint}
          </span>
        ) : null}
      </div>
    </div>
  );
}
