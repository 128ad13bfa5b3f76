// An empty, failed or waiting state of a view: a title, a line of text and an optional retry.
import { useRef, useState, type ReactNode } from "react";

import { Button } from "./Button";
import { cn } from "./cn";

export interface StateMessageProps {
  title: ReactNode;
  description?: ReactNode;
  onRetry?: () => unknown;
  retryLabel?: string;
  icon?: ReactNode;
  align?: "center" | "start";
  headingLevel?: 1 | 2 | 3 | 4 | 5 | 6;
  role?: "alert" | "status";
  live?: boolean;
}

export function StateMessage({ title, description, onRetry, retryLabel = "Try again", icon, align = "center", headingLevel, role, live = true }: StateMessageProps) {
  const [retrying, setRetrying] = useState(false);
  const running = useRef(false);
  const retry = () => {
    if (!onRetry || running.current) return;
    running.current = true;
    setRetrying(true);
    const done = () => {
      running.current = false;
      setRetrying(false);
    };
    try {
      void Promise.resolve(onRetry()).then(done, done);
    } catch {
      done();
    }
  };
  const Heading = headingLevel ? (`h${headingLevel}` as const) : "p";
  const announced = live ? (role ?? (align === "center" ? "alert" : "status")) : undefined;
  return (
    <div className={cn("grid gap-2", align === "center" ? "mx-auto max-w-sm justify-items-center py-8 text-center" : "justify-items-start")} role={announced} data-align={align}>
      <div className="flex items-center gap-2">
        {icon ? (
          <span className="text-muted-foreground" aria-hidden="true">
            {icon}
          </span>
        ) : null}
        <Heading className="m-0 text-base font-semibold">{title}</Heading>
      </div>
      {description ? <div className="text-sm text-muted-foreground">{description}</div> : null}
      {onRetry ? (
        <Button variant="outline" size="sm" onClick={retry} aria-disabled={retrying || undefined}>
          {retrying ? "Trying again…" : retryLabel}
        </Button>
      ) : null}
    </div>
  );
}
