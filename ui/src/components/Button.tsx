// The interface's one button, with a fixed set of looks and sizes.
import type { ButtonHTMLAttributes, Ref } from "react";

import { cn } from "./cn";

export type ButtonVariant = "default" | "destructive" | "outline" | "secondary" | "ghost" | "link" | "success" | "warning";
export type ButtonSize = "default" | "xs" | "sm" | "lg" | "icon" | "icon-xs" | "icon-sm" | "icon-lg";

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  size?: ButtonSize;
  ref?: Ref<HTMLButtonElement>;
}

const BASE =
  "relative inline-flex shrink-0 cursor-pointer items-center justify-center gap-1.5 whitespace-nowrap rounded-md border font-medium " +
  "transition-colors duration-(--qb-motion-duration) ease-calm focus-visible:outline-none focus-visible:ring-3 focus-visible:ring-ring/50 " +
  "disabled:pointer-events-none disabled:opacity-50 aria-disabled:pointer-events-none aria-disabled:opacity-50 [&_svg]:shrink-0";

// Each look names its own border colour: two colour utilities on one button would leave the
// winner to the stylesheet's order.
const VARIANTS: Record<ButtonVariant, string> = {
  default: "border-transparent bg-primary text-primary-foreground hover:bg-primary/90",
  destructive: "border-transparent bg-destructive text-destructive-foreground hover:bg-destructive/90",
  outline: "border-input bg-card text-foreground hover:bg-accent",
  secondary: "border-transparent bg-secondary text-secondary-foreground hover:bg-accent",
  ghost: "border-transparent bg-transparent text-foreground hover:bg-accent",
  link: "border-transparent bg-transparent text-primary underline underline-offset-3",
  success: "border-transparent bg-success text-success-foreground hover:bg-success/90",
  warning: "border-transparent bg-warning text-warning-foreground hover:bg-warning/90",
};

// Below the large breakpoint a finger must be able to hit every button: 44 px high, or for the
// extra-small sizes an invisible 44 px hit area around the visible one.
const HIT_AREA = "max-lg:after:absolute max-lg:after:top-1/2 max-lg:after:left-1/2 max-lg:after:h-11 max-lg:after:w-[max(100%,44px)] max-lg:after:-translate-1/2 max-lg:after:content-['']";

const SIZES: Record<ButtonSize, string> = {
  default: "min-h-9 px-4 py-2 text-sm max-lg:min-h-11",
  xs: `min-h-6 px-2 py-0.5 text-xs ${HIT_AREA}`,
  sm: "min-h-8 px-3 py-1 text-[.8125rem] max-lg:min-h-11",
  lg: "min-h-10 px-6 py-2 text-[.9375rem] max-lg:min-h-11",
  icon: "size-9 p-0 max-lg:min-h-11 max-lg:min-w-11",
  "icon-xs": `size-6 p-0 ${HIT_AREA}`,
  "icon-sm": "size-8 p-0 max-lg:min-h-11 max-lg:min-w-11",
  "icon-lg": "size-10 p-0 max-lg:min-h-11 max-lg:min-w-11",
};

export function buttonClass(variant: ButtonVariant = "default", size: ButtonSize = "default", extra?: string): string {
  return cn(BASE, VARIANTS[variant], SIZES[size], extra);
}

export function Button({ variant = "default", size = "default", className, type = "button", ...rest }: ButtonProps) {
  return <button type={type} data-slot="button" data-variant={variant} data-size={size} className={buttonClass(variant, size, className)} {...rest} />;
}

// A button drawn as a link inside running text.
export const TEXT_LINK = "cursor-pointer border-0 bg-transparent p-0 text-inherit underline underline-offset-2 hover:text-primary";
