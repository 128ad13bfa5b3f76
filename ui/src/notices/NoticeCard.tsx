// The card of one catalogue entry.
import type { Ref } from "react";

import { Button } from "../components/Button";
import { Icon, type IconName } from "../components/icons";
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

const TONE_ICON: Record<NoticeTone, IconName> = { error: "error", warning: "warning", info: "info" };

export function NoticeCard({ code, onAction, onClose, detail, focusRef }: NoticeCardProps) {
  const entry = noticeEntry(code);
  if (!entry) return null;
  const showActions = onAction !== undefined || onClose === undefined;
  const action = !showActions ? undefined : onAction ? (
    <>
      <Button variant="outline" size="sm" onClick={onAction}>
        {entry.actionLabel}
      </Button>
      <p className="m-0 inline-flex items-center gap-1 text-xs text-muted-foreground">
        <Icon name="help" size={14} />
        More help is in the Quenbrix help center.
      </p>
    </>
  ) : (
    <Button variant="outline" size="sm" onClick={() => openExternal(noticeLearnMoreUrl(code))}>
      <Icon name="help" size={14} />
      Learn more
    </Button>
  );
  return (
    <div className="rounded-lg focus-visible:outline-offset-2" tabIndex={-1} ref={focusRef} role={entry.tone === "error" ? "alert" : "status"} data-notice={code}>
      <Banner
        live={false}
        tone={BANNER_TONE[entry.tone]}
        icon={<Icon name={TONE_ICON[entry.tone]} />}
        title={entry.title}
        body={detail ?? entry.detail}
        action={action}
        onDismiss={onClose}
        dismissLabel={onClose ? `Dismiss: ${entry.title}` : undefined}
      />
    </div>
  );
}
