// A bordered box with an optional icon, a title, a muted body, an action row and a dismiss button;
// notice cards and the other notices draw themselves in it.
import { useId, type ReactNode } from "react";

import { Button } from "../components/Button";
import { Icon } from "../components/icons";

export type BannerTone = "neutral" | "warning" | "destructive";

export interface BannerProps {
  title: ReactNode;
  body?: ReactNode;
  tone?: BannerTone;
  icon?: ReactNode;
  action?: ReactNode;
  onDismiss?: () => void;
  dismissLabel?: string;
  role?: "status" | "alert";
  live?: boolean;
}

const TONE_ROLE: Record<BannerTone, "status" | "alert"> = { neutral: "status", warning: "status", destructive: "alert" };

const TONE_BOX: Record<BannerTone, string> = {
  neutral: "border-border bg-muted [&>[data-banner-icon]]:text-muted-foreground",
  warning: "border-warning/45 bg-warning/9 [&>[data-banner-icon]]:text-warning",
  destructive: "border-destructive/45 bg-destructive/8 [&>[data-banner-icon]]:text-destructive",
};

export function Banner({ title, body, tone = "neutral", icon, action, onDismiss, dismissLabel = "Dismiss", role, live = true }: BannerProps) {
  const titleId = useId();
  const liveProps = live ? { role: role ?? TONE_ROLE[tone], "aria-labelledby": titleId } : {};
  return (
    <div className={`qb-banner qb-banner--${tone} flex items-start gap-3 rounded-lg border px-4 py-3 text-foreground ${TONE_BOX[tone]}`} {...liveProps}>
      {icon ? (
        <span className="mt-0.5 inline-flex" data-banner-icon="" aria-hidden="true">
          {icon}
        </span>
      ) : null}
      <div className="min-w-0 flex-1">
        <p className="qb-banner__title m-0 font-medium break-words" id={titleId}>
          {title}
        </p>
        {body ? <div className="qb-banner__body mt-1 text-sm leading-relaxed break-words text-muted-foreground [&_p]:m-0 [&_p+p]:mt-1">{body}</div> : null}
        {action ? <div className="mt-3 flex flex-wrap items-center gap-3">{action}</div> : null}
      </div>
      {onDismiss ? (
        <Button variant="ghost" size="icon-xs" className="qb-banner__dismiss text-muted-foreground!" aria-label={dismissLabel} aria-describedby={titleId} onClick={onDismiss}>
          <Icon name="close" />
        </Button>
      ) : null}
    </div>
  );
}
