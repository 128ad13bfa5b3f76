// What stands above the check panel: the overall banner of every watched manuscript, and the list of
// the focused manuscript's items that were not sent.
import { useMemo } from "react";
import { useStore } from "zustand";

import { Badge } from "../components/Badge";
import { Button } from "../components/Button";
import { Icon, type IconName } from "../components/icons";
import { unitStatusLabels } from "../model/labels";
import { connectionErrorReasonOf, statusBanner, type StatusBannerValue } from "../status/overall";
import { focusedSourcePath, validationStateOf, type AppStore } from "../store/appStore";
import type { StoreFields } from "../store/fields";
import { NOT_SENT_UNKNOWN, notSentItems } from "./coverage";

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
    cloudSyncWarningCount: Object.keys(state.cloudSyncWarnings).length,
    hasWatchedPaths: state.watchedPaths.length > 0,
    signedIn: state.token !== null,
    connectionErrorReason: connectionErrorReasonOf(state.connectionStatus, state.token !== null),
  });
}

export function OverallBanner({ banner, onAction }: { banner: StatusBannerValue; onAction: (kind: string) => void }) {
  const spin = banner.kind === "connecting" || banner.kind === "syncing" || banner.kind === "validating";
  return (
    <div className={`qb-status-banner qb-status-banner--${banner.tone}`} data-banner={banner.kind}>
      <Icon name={BANNER_ICON[banner.kind] ?? "exclamation-circle"} spin={spin} />
      <div>
        <p className="qb-status-banner__title">{banner.title}</p>
        <p className="qb-status-banner__detail">{banner.detail}</p>
      </div>
      {banner.action ? (
        <Button size="sm" variant="outline" onClick={() => onAction(banner.action!.kind)}>
          {banner.action.label}
        </Button>
      ) : null}
    </div>
  );
}

export function NotSent({ store, path }: { store: AppStore; path: string }) {
  const sync = useStore(store, (s) => s.syncByPath[path]);
  const items = useMemo(() => notSentItems(sync), [sync]);
  if (items === null) {
    return (
      <p className="qb-not-sent qb-not-sent--unknown">
        <Icon name="question" /> {NOT_SENT_UNKNOWN}
      </p>
    );
  }
  if (items.length === 0) return null;
  return (
    <section className="qb-not-sent" aria-labelledby="qb-not-sent-heading">
      <h3 id="qb-not-sent-heading">Not sent to Quenbrix ({items.length})</h3>
      <p>These items were not checked. To send one, change its setting in Scrivener and sync again.</p>
      <ul>
        {items.map((item, i) => (
          <li key={i}>
            <span>{item.name}</span>{" "}
            <Badge variant="outline">
              <Icon name={item.state === "skipped" ? "prohibited" : "file"} /> {unitStatusLabels[item.state]}
            </Badge>
            {item.reason ? <p className="qb-not-sent__reason">{item.reason}</p> : null}
          </li>
        ))}
      </ul>
    </section>
  );
}
