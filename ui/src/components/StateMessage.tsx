// An empty, failed or waiting state of a view: a title, a line of text and an optional retry.
import { useRef, useState, type ReactNode } from "react";

import { Button } from "./Button";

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
    <div className={`qb-state qb-state--${align}`} role={announced} data-align={align}>
      <div className="qb-state__head">
        {icon ? <span className="qb-state__icon" aria-hidden="true">{icon}</span> : null}
        <Heading className="qb-state__title">{title}</Heading>
      </div>
      {description ? <div className="qb-state__description">{description}</div> : null}
      {onRetry ? (
        <Button variant="outline" size="sm" onClick={retry} aria-disabled={retrying || undefined}>
          {retrying ? "Trying again…" : retryLabel}
        </Button>
      ) : null}
    </div>
  );
}
