// What stands above the check panel: the overall banner of every watched manuscript, and the list of
// the focused manuscript's items that were not sent.
import { useMemo } from "react";
import { useStore } from "zustand";

import { Badge } from "../components/Badge";
import { Button } from "../components/Button";
import { Icon, type IconName } from "../components/icons";
import { unitStatusLabels } from "../model/labels";
import { connectionErrorReasonOf, statusBanner, type StatusBannerValue } from "../status/overall";
import { cloudSyncWarningPaths, focusedSourcePath, manuscriptOf, validationStateOf } from "../store/appStore";
import type { StoreFields } from "../store/fields";
import { NOT_SENT_UNKNOWN, notSentItems } from "./coverage";
import { Card, CardTitle } from "../components/Card";
import { useAppStoreApi } from "../store/context";

const BANNER_ICON: Record<string, IconName> = {
  relink_required: "unlink",
  error: "exclamation-circle",
  connecting: "loader",
  syncing: "loader",
  validating: "loader",
  offline: "wifi-off",
  cloud_sync_warning: "cloud-alert",
  watching: "eye",
  idle: "pause-circle",
};

export function overallBanner(state: StoreFields, needsRelink: boolean): StatusBannerValue | null {
  const path = focusedSourcePath(state);
  const v = path ? validationStateOf(state, path) : null;
  return statusBanner({
    needsRelink,
    connectionStatus: state.connectionStatus,
    syncStatus: state.syncStatus,
    validating: v?.status === "validating" || v?.status === "pending_ingestion",
    fileWatcherActive: state.fileWatcherActive,
    cloudSyncWarningCount: cloudSyncWarningPaths(state).length,
    hasWatchedPaths: state.watchedPaths.length > 0,
    signedIn: state.token !== null,
    connectionErrorReason: connectionErrorReasonOf(state.connectionStatus, state.token !== null),
  });
}

// Whole class names per tone, so the stylesheet's build finds each of them.
const BANNER_TONE: Record<string, string> = {
  error: "border-destructive/45 text-destructive",
  warning: "border-warning/45",
  success: "border-success/45",
};

export function OverallBanner({ banner, onAction }: { banner: StatusBannerValue; onAction: (kind: string) => void }) {
  const spin = banner.kind === "connecting" || banner.kind === "syncing" || banner.kind === "validating";
  return (
    <div className={`flex flex-wrap items-start gap-2 rounded-lg border bg-card p-3 ${BANNER_TONE[banner.tone] ?? "border-border"}`} data-banner={banner.kind}>
      <Icon name={BANNER_ICON[banner.kind] ?? "exclamation-circle"} spin={spin} className="mt-0.5" />
      <div className="min-w-0 flex-1">
        <p className="m-0 font-semibold">{banner.title}</p>
        <p className="m-0 text-sm text-muted-foreground">{banner.detail}</p>
      </div>
      {banner.action ? (
        <Button size="sm" variant="outline" onClick={() => onAction(banner.action!.kind)}>
          {banner.action.label}
        </Button>
      ) : null}
    </div>
  );
}

export function NotSent({ path }: { path: string }) {
  const store = useAppStoreApi();
  const sync = useStore(store, (s) => manuscriptOf(s, path).sync);
  const items = useMemo(() => notSentItems(sync), [sync]);
  if (items === null) {
    return (
      <p className="m-0 flex items-center gap-1 text-sm text-muted-foreground">
        <Icon name="question" /> {NOT_SENT_UNKNOWN}
      </p>
    );
  }
  if (items.length === 0) return null;
  return (
    <Card aria-labelledby="qb-not-sent-heading" className="qb-not-sent grid gap-2 text-sm">
      <CardTitle level={3} id="qb-not-sent-heading">
        Not sent to Quenbrix ({items.length})
      </CardTitle>
      <p className="m-0 text-muted-foreground">These items were not checked. To send one, change its setting in Scrivener and sync again.</p>
      <ul className="m-0 grid list-none gap-1 p-0">
        {items.map((item, i) => (
          <li key={i} className="min-w-0 break-words">
            <span>{item.name}</span>{" "}
            <Badge variant="outline">
              <Icon name={item.state === "skipped" ? "prohibited" : "file"} /> {unitStatusLabels[item.state]}
            </Badge>
            {item.reason ? <p className="m-0 mt-0.5 text-[.8125rem] text-muted-foreground">{item.reason}</p> : null}
          </li>
        ))}
      </ul>
    </Card>
  );
}
