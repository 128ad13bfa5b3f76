// A box to tick with its label beside it; the label is its accessible name. The platform's own
// box under the design system's look: it keeps the form control's keyboard and screen-reader
// behaviour, and the scripts and tests that read `checked` keep working.
import type { InputHTMLAttributes, ReactNode } from "react";

import { cn } from "./cn";

// The tick is drawn by the stylesheet, in the primary colour's foreground.
export const CHECKBOX =
  "peer relative size-4 shrink-0 cursor-pointer appearance-none rounded-sm border border-input bg-card align-[-3px] " +
  "checked:border-primary checked:bg-primary checked:bg-[url(\"data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' fill='none' stroke='white' stroke-width='3' stroke-linecap='round' stroke-linejoin='round'%3E%3Cpath d='M20 6 9 17l-5-5'/%3E%3C/svg%3E\")] " +
  "dark:checked:bg-[url(\"data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' fill='none' stroke='%23121416' stroke-width='3' stroke-linecap='round' stroke-linejoin='round'%3E%3Cpath d='M20 6 9 17l-5-5'/%3E%3C/svg%3E\")] " +
  "bg-center bg-no-repeat [background-size:75%] focus-visible:outline-none focus-visible:ring-3 focus-visible:ring-ring/50 disabled:cursor-not-allowed disabled:opacity-50";

// A label holding its box and its text, for boxes written out in place.
export const CHECK_ROW = "flex cursor-pointer items-start gap-2 text-sm has-disabled:cursor-not-allowed [&>input]:mt-0.5";

export interface CheckboxProps extends Omit<InputHTMLAttributes<HTMLInputElement>, "type" | "onChange" | "checked"> {
  checked: boolean;
  onCheckedChange: (checked: boolean) => void;
  label: ReactNode;
}

export function Checkbox({ checked, onCheckedChange, label, className, ...rest }: CheckboxProps) {
  return (
    <label className={cn(CHECK_ROW, "inline-flex", className)}>
      <input type="checkbox" className={CHECKBOX} checked={checked} onChange={(e) => onCheckedChange(e.currentTarget.checked)} {...rest} />
      <span className="min-w-0">{label}</span>
    </label>
  );
}
