// A text field and the label beside or above it.
import type { InputHTMLAttributes, LabelHTMLAttributes, Ref, TextareaHTMLAttributes } from "react";

import { cn } from "./cn";

const FIELD =
  "min-h-9 w-full min-w-0 rounded-md border border-input bg-card px-3 py-1.5 text-sm text-foreground placeholder:text-muted-foreground " +
  "focus-visible:outline-none focus-visible:ring-3 focus-visible:ring-ring/50 disabled:opacity-50 max-lg:min-h-11";

export function Input({ className, ...rest }: InputHTMLAttributes<HTMLInputElement> & { ref?: Ref<HTMLInputElement> }) {
  return <input className={cn(FIELD, className)} {...rest} />;
}

export function Textarea({ className, ...rest }: TextareaHTMLAttributes<HTMLTextAreaElement>) {
  return <textarea className={cn(FIELD, "resize-y font-mono text-xs", className)} {...rest} />;
}

export function Label({ className, ...rest }: LabelHTMLAttributes<HTMLLabelElement>) {
  return <label className={cn("grid gap-1 text-sm font-medium", className)} {...rest} />;
}

// A search box: its icon, the field and what follows it inside one bordered box.
export const SEARCH_FIELD =
  "flex min-w-0 items-center gap-1.5 rounded-md border border-input bg-card px-2 text-muted-foreground focus-within:ring-3 focus-within:ring-ring/50 " +
  "[&>input]:min-w-0 [&>input]:flex-1 [&>input]:border-0 [&>input]:bg-transparent [&>input]:py-1.5 [&>input]:text-foreground [&>input]:outline-none max-lg:[&>input]:min-h-10";
