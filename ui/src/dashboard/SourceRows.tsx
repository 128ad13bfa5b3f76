// The watched manuscripts, one row each: its name, the badge of its own state, the copy warning
// while a copy choice is pending and the cloud-sync warning.
import { useEffect } from "react";
import { useStore } from "zustand";

import { Badge, type BadgeVariant } from "../components/Badge";
import { Button } from "../components/Button";
import { Icon } from "../components/icons";
import { invoke } from "../native/bridge";
import { connectionErrorReasonOf, statusBanner, type StatusBannerValue } from "../status/overall";
import { cloudSyncWarningOf, connectionOf, effectiveSourceSettings, focusedSourcePath, manuscriptOf, syncStateOf, validationStateOf } from "../store/appStore";
import type { StoreFields } from "../store/fields";
import { accountSource } from "../sync/accountSource";
import { Tooltip } from "../components/Tooltip";
import { useAppStoreApi } from "../store/context";

export const COPY_WARNING = "This looks like a copy of a manuscript you already added. Nothing is sent until you choose.";

export function sourceName(path: string, title?: string | null): string {
  const own = title?.trim();
  if (own) return own;
  return path.split(/[/\\]/).filter(Boolean).at(-1) ?? path;
}

const BADGE_TONE: Record<string, BadgeVariant> = { error: "destructive", warning: "warning", success: "success" };

// The banner of one source (its row's badge) or of all of them (the overall banner).
export function rowBanner(state: StoreFields, path: string, needsRelink: boolean): StatusBannerValue | null {
  const connection = connectionOf(state, path);
  const v = validationStateOf(state, path);
  return statusBanner({
    needsRelink,
    connectionStatus: connection,
    syncStatus: syncStateOf(state, path).status,
    validating: v.status === "validating" || v.status === "pending_ingestion",
    fileWatcherActive: state.fileWatcherActive && !effectiveSourceSettings(state, path).paused,
    cloudSyncWarningCount: cloudSyncWarningOf(state, path) === null ? 0 : 1,
    hasWatchedPaths: true,
    signedIn: state.token !== null,
    connectionErrorReason: connectionErrorReasonOf(connection, state.token !== null),
  });
}

export function SourceRows({ paths, relinkPath }: { paths: string[]; relinkPath: string | null }) {
  return (
    <ul className="qb-source-rows m-0 grid list-none gap-1 p-0">
      {paths.map((p) => (
        <SourceRow key={p} path={p} many={paths.length > 1} needsRelink={relinkPath === p} />
      ))}
    </ul>
  );
}

function SourceRow({ path, many, needsRelink }: { path: string; many: boolean; needsRelink: boolean }) {
  const store = useAppStoreApi();
  const focused = useStore(store, (s) => focusedSourcePath(s) === path);
  const title = useStore(store, (s) => manuscriptOf(s, path).settings?.title ?? null);
  const badge = useStore(store, (s) => rowBanner(s, path, needsRelink)?.title ?? null);
  const tone = useStore(store, (s) => rowBanner(s, path, needsRelink)?.tone ?? null);
  const syncStatus = useStore(store, (s) => syncStateOf(s, path).status);
  const pending = useStore(store, (s) => syncStateOf(s, path).identityChoicePending === true);
  const cloudWarning = useStore(store, (s) => cloudSyncWarningOf(s, path));
  useEffect(() => {
    let current = true;
    invoke<unknown>("get_identity_conflict", { projectPath: path, transitionEpoch: accountSource().transitionEpoch() }).then(
      (answer) => {
        if (!current) return;
        const stored = typeof (answer as { stored_path?: unknown } | null)?.stored_path === "string";
        store.getState().setSyncStateFor(path, { identityChoicePending: stored });
      },
      () => {},
    );
    return () => {
      current = false;
    };
  }, [store, path, syncStatus]);
  const name = sourceName(path, title);
  const focus = () => store.getState().setFocusedPath(path);
  const label = (
    <>
      <Icon name="folder" />
      <span className="qb-source-row__name min-w-0 flex-1 truncate text-start">{name}</span>
      {badge ? <Badge variant={(tone && BADGE_TONE[tone]) || "secondary"}>{badge}</Badge> : null}
    </>
  );
  return (
    <li className="qb-source-row min-w-0" data-path={path}>
      {/* The whole path is the row's tooltip; the name is cut where the row ends. */}
      {many ? (
        <Tooltip text={path}>
          <Button variant="outline" size="sm" className="w-full justify-start! aria-pressed:border-primary! aria-pressed:bg-primary/8!" aria-pressed={focused} onClick={focus}>
            {label}
          </Button>
        </Tooltip>
      ) : (
        <Tooltip text={path}>
          <div className="qb-source-row__current flex min-w-0 items-center gap-1.5 text-sm font-medium" aria-current="true" tabIndex={0}>
            {label}
          </div>
        </Tooltip>
      )}
      {pending ? (
        <p className="m-0 mt-1 text-[.8125rem] text-warning" role="status">
          {COPY_WARNING}{" "}
          {!focused ? (
            <Button size="xs" variant="link" onClick={focus}>
              Choose what to do
            </Button>
          ) : null}
        </p>
      ) : null}
      {cloudWarning ? <p className="m-0 mt-1 text-[.8125rem] text-warning">{cloudWarning}</p> : null}
    </li>
  );
}
