// Tabs whose list moves with the arrow keys, Home and End (Radix's tabs), the panel of the chosen
// tab shown below.
import { Tabs as Parts } from "radix-ui";
import type { ComponentProps } from "react";

import { cn } from "./cn";

export const Tabs = Parts.Root;

export function TabsList({ className, ...rest }: ComponentProps<typeof Parts.List>) {
  return <Parts.List className={cn("grid auto-cols-fr grid-flow-col border-b border-border", className)} {...rest} />;
}

export function TabsTrigger({ className, ...rest }: ComponentProps<typeof Parts.Trigger>) {
  return (
    <Parts.Trigger
      className={cn(
        "inline-flex min-w-0 cursor-pointer items-center justify-center gap-1.5 border-0 border-b-2 border-transparent bg-transparent px-1 py-2 text-sm text-muted-foreground",
        "hover:text-foreground focus-visible:outline-offset-[-3px] data-[state=active]:border-primary data-[state=active]:text-foreground",
        className,
      )}
      {...rest}
    />
  );
}

export function TabsContent({ className, ...rest }: ComponentProps<typeof Parts.Content>) {
  return <Parts.Content className={cn("flex min-w-0 flex-col gap-3 pt-3 focus-visible:outline-offset-[-3px]", className)} {...rest} />;
}
