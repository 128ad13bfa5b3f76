// A bordered box with an optional icon, a title, a muted body, an action row and a dismiss button;
// notice cards and the other notices draw themselves in it.
import { useId, type ReactNode } from "react";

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

export function Banner({ title, body, tone = "neutral", icon, action, onDismiss, dismissLabel = "Dismiss", role, live = true }: BannerProps) {
  const titleId = useId();
  const liveProps = live ? { role: role ?? TONE_ROLE[tone], "aria-labelledby": titleId } : {};
  return (
    <div className={`qb-banner qb-banner--${tone}`} {...liveProps}>
      {icon ? <span className="qb-banner__icon" aria-hidden="true">{icon}</span> : null}
      <div className="qb-banner__content">
        <p className="qb-banner__title" id={titleId}>
          {title}
        </p>
        {body ? <div className="qb-banner__body">{body}</div> : null}
        {action ? <div className="qb-banner__actions">{action}</div> : null}
      </div>
      {onDismiss ? (
        <button type="button" className="qb-banner__dismiss" aria-label={dismissLabel} aria-describedby={titleId} onClick={onDismiss}>
          <svg viewBox="0 0 16 16" width="16" height="16" aria-hidden="true">
            <path d="M4 4l8 8M12 4l-8 8" stroke="currentColor" strokeWidth="1.5" strokeLinecap="round" />
          </svg>
        </button>
      ) : null}
    </div>
  );
}
