// The interface's one button, with a fixed set of looks and sizes.
import type { ButtonHTMLAttributes, Ref } from "react";

export type ButtonVariant = "default" | "destructive" | "outline" | "secondary" | "ghost" | "link" | "success" | "warning";
export type ButtonSize = "default" | "xs" | "sm" | "lg" | "icon" | "icon-xs" | "icon-sm" | "icon-lg";

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  size?: ButtonSize;
  ref?: Ref<HTMLButtonElement>;
}

export function buttonClass(variant: ButtonVariant = "default", size: ButtonSize = "default", extra?: string): string {
  return ["qb-button", `qb-button--${variant}`, `qb-button--size-${size}`, extra].filter(Boolean).join(" ");
}

export function Button({ variant = "default", size = "default", className, type = "button", ...rest }: ButtonProps) {
  return <button type={type} data-slot="button" data-variant={variant} data-size={size} className={buttonClass(variant, size, className)} {...rest} />;
}
