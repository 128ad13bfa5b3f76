// The card of one catalogue entry.
import type { Ref } from "react";

import { Banner, type BannerTone } from "./Banner";
import { noticeEntry, noticeLearnMoreUrl, type NoticeTone } from "./catalogue";
import { openExternal } from "../model/links";

export interface NoticeCardProps {
  code: string;
  onAction?: () => void;
  onClose?: () => void;
  detail?: string;
  focusRef?: Ref<HTMLDivElement>;
}

const BANNER_TONE: Record<NoticeTone, BannerTone> = { error: "destructive", warning: "warning", info: "neutral" };

function ToneIcon({ tone }: { tone: NoticeTone }) {
  const stroke = { stroke: "currentColor", strokeWidth: 1.5, fill: "none", strokeLinecap: "round" as const };
  return (
    <svg viewBox="0 0 16 16" width="16" height="16" aria-hidden="true" data-icon={tone}>
      {tone === "warning" ? <path d="M8 1.8L15 14H1z" {...stroke} strokeLinejoin="round" /> : <circle cx="8" cy="8" r="6.5" {...stroke} />}
      {tone === "info" ? (
        <path d="M8 7.2v4M8 4.8v.1" {...stroke} />
      ) : (
        <path d={tone === "warning" ? "M8 6v3.8M8 11.8v.1" : "M8 4.5v4.2M8 11v.1"} {...stroke} />
      )}
    </svg>
  );
}

function HelpIcon() {
  return (
    <svg viewBox="0 0 16 16" width="14" height="14" aria-hidden="true" data-icon="help">
      <circle cx="8" cy="8" r="6.5" stroke="currentColor" strokeWidth="1.5" fill="none" />
      <path d="M6.3 6.3a1.8 1.8 0 1 1 2.6 1.6c-.6.3-.9.7-.9 1.3M8 11.3v.1" stroke="currentColor" strokeWidth="1.5" fill="none" strokeLinecap="round" />
    </svg>
  );
}

export function NoticeCard({ code, onAction, onClose, detail, focusRef }: NoticeCardProps) {
  const entry = noticeEntry(code);
  if (!entry) return null;
  const showActions = onAction !== undefined || onClose === undefined;
  const action = !showActions ? undefined : onAction ? (
    <>
      <button type="button" className="qb-button qb-button--outline qb-button--sm" onClick={onAction}>
        {entry.actionLabel}
      </button>
      <p className="qb-notice__help">
        <HelpIcon />
        More help is in the Quenbrix help center.
      </p>
    </>
  ) : (
    <button type="button" className="qb-button qb-button--outline qb-button--sm" onClick={() => openExternal(noticeLearnMoreUrl(code))}>
      <HelpIcon />
      Learn more
    </button>
  );
  return (
    <div className="qb-notice" tabIndex={-1} ref={focusRef} role={entry.tone === "error" ? "alert" : "status"} data-notice={code}>
      <Banner
        live={false}
        tone={BANNER_TONE[entry.tone]}
        icon={<ToneIcon tone={entry.tone} />}
        title={entry.title}
        body={detail ?? entry.detail}
        action={action}
        onDismiss={onClose}
        dismissLabel={onClose ? `Dismiss: ${entry.title}` : undefined}
      />
    </div>
  );
}
