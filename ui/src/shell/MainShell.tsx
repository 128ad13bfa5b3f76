// The frame of the main window: the header with the status dot and the settings button, the
// banners of the focused manuscript, the start-up screens in their order, the onboarding or the
// four tabs, the settings page in the content's place, and the footer.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { useStore } from "zustand";

import { useProfileSync, type AccountState } from "../account/AccountCard";
import { captureEvent } from "../analytics/capture";
import { Button } from "../components/Button";
import { ViewErrorBoundary } from "./ErrorBoundary";
import { Banner } from "../notices/Banner";
import { FirstCloseNotice } from "../notices/FirstCloseNotice";
import { NoticeCard } from "../notices/NoticeCard";
import { FindingsNotices, PublishDesktopStatus } from "../status/DesktopStatus";
import { StatusFooter } from "../status/StatusFooter";
import { globalOverallStatus, statusDotClass } from "../status/overall";
import { focusedSourcePath, sessionFailureOf } from "../store/appStore";
import { persistedSnapshot } from "../store/pageStore";
import { SourceSessionsProvider } from "../sync/sourceSessions";
import { SourceEventListeners } from "../watch/SourceEventListeners";
import { RECOVERY_FAILED_TEXT } from "../watch/WatchPanel";
import { useSourceRecovery, useWakeRescan } from "../watch/WatchManagement";
import { CodePageCaveatNoticeList, SceneIdentityNoticeList } from "./FocusedNotices";
import { SettingsPage } from "./SettingsPage";
import { closeStoreDamage, noteStoreDamage, STORE_DAMAGE_TITLE, storeDamageState, storeDamageText } from "./storeDamage";
import { knownSourcesPresent, probeSources, someWatchedIndexed, startupScreen, type SourceProbe } from "./startup";
import { DashboardTab, LoremarkTab, OnboardingView, SearchTab, TimelineTab } from "./views";
import { useAppStoreApi } from "../store/context";

export const RESTORING_TEXT = "Restoring your Quenbrix account\u2026";
export const RECOVERING_OFFLINE_TEXT = "Recovering your saved projects for offline use\u2026";
export const RESTORE_FAILED_TEXT = "Quenbrix couldn't restore your account. Check your connection and try again.";
export const CHECKING_TEXT = "Checking for saved projects\u2026";
export const SIGNED_OUT_TEXT = "You're signed out.";

type TabIcon = () => ReactNode;
const icon = (d: string): TabIcon =>
  function Icon() {
    return (
      <svg viewBox="0 0 16 16" width="14" height="14" aria-hidden="true">
        <path d={d} stroke="currentColor" strokeWidth="1.5" fill="none" strokeLinecap="round" strokeLinejoin="round" />
      </svg>
    );
  };

export const TABS: { value: string; label: string; Icon: TabIcon }[] = [
  { value: "dashboard", label: "Dashboard", Icon: icon("M2 2h5v5H2zM9 2h5v5H9zM2 9h5v5H2zM9 9h5v5H9z") },
  { value: "entities", label: "Loremark", Icon: icon("M3 2h8l2 2v10H3zM6 6h4M6 9h4") },
  { value: "search", label: "Search", Icon: icon("M7 12A5 5 0 1 0 7 2a5 5 0 0 0 0 10zM11 11l3 3") },
  { value: "timeline", label: "Timeline", Icon: icon("M2 8h12M4 5v6M8 5v6M12 5v6") },
];

function GearIcon() {
  return (
    <svg viewBox="0 0 16 16" width="16" height="16" aria-hidden="true">
      <circle cx="8" cy="8" r="2.2" stroke="currentColor" strokeWidth="1.5" fill="none" />
      <path
        d="M8 1.5v2M8 12.5v2M1.5 8h2M12.5 8h2M3.4 3.4l1.4 1.4M11.2 11.2l1.4 1.4M3.4 12.6l1.4-1.4M11.2 4.8l1.4-1.4"
        stroke="currentColor"
        strokeWidth="1.5"
        strokeLinecap="round"
      />
    </svg>
  );
}

function ShellTabs({ onOpenSettings }: { onOpenSettings: () => void }) {
  const store = useAppStoreApi();
  const active = useStore(store, (s) => s.activeTab);
  const choose = (tab: string) => {
    store.getState().setActiveTab(tab);
    captureEvent("companion.navigated", { tab });
  };
  const shown = TABS.some((t) => t.value === active) ? active : "dashboard";
  return (
    <div className="qb-tabs">
      <div role="tablist" className="qb-tabs__list" aria-label="Views">
        {TABS.map(({ value, label, Icon }) => (
          <button
            key={value}
            type="button"
            role="tab"
            id={`qb-tab-${value}`}
            aria-selected={shown === value}
            aria-controls={`qb-panel-${value}`}
            tabIndex={shown === value ? 0 : -1}
            className="qb-tabs__tab"
            onClick={() => choose(value)}
          >
            <Icon />
            {label}
          </button>
        ))}
      </div>
      <div role="tabpanel" id={`qb-panel-${shown}`} aria-labelledby={`qb-tab-${shown}`} className="qb-tabs__panel">
        <ViewErrorBoundary key={shown}>
          {shown === "dashboard" ? <DashboardTab onOpenSettings={onOpenSettings} /> : null}
          {shown === "entities" ? <LoremarkTab /> : null}
          {shown === "search" ? <SearchTab /> : null}
          {shown === "timeline" ? <TimelineTab /> : null}
        </ViewErrorBoundary>
      </div>
    </div>
  );
}

function StatusText({ children }: { children: string }) {
  return (
    <p role="status" className="qb-shell-screen">
      {children}
    </p>
  );
}

function Alert({ text, label, onClick }: { text: string; label: string; onClick: () => void }) {
  return (
    <div role="alert" className="qb-shell-screen">
      <p>{text}</p>
      <Button variant="outline" onClick={onClick}>
        {label}
      </Button>
    </div>
  );
}

function StoreDamageNotice({ text }: { text: string }) {
  return (
    <div className="qb-notice" data-notice="store_damage">
      <Banner tone="warning" role="alert" title={STORE_DAMAGE_TITLE} body={text} onDismiss={closeStoreDamage} dismissLabel={`Dismiss: ${STORE_DAMAGE_TITLE}`} />
    </div>
  );
}

export interface MainShellProps {
  account: AccountState;
  snapshot?: string | null;
  // What the page wires in beside the views, mounted inside the sessions (the checks' seam).
  wiring?: ReactNode;
}

export function MainShell({ account, snapshot = persistedSnapshot, wiring }: MainShellProps) {
  const store = useAppStoreApi();
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [onboardingNeeded, setOnboardingNeeded] = useState(() => !someWatchedIndexed(store.getState()));
  const [recoveredNoticeClosed, setRecoveredNoticeClosed] = useState(false);
  const [sourcesKnown, setSourcesKnown] = useState(() => knownSourcesPresent(store.getState()));
  const [sourceProbe, setSourceProbe] = useState<SourceProbe>("pending");
  const settingsButton = useRef<HTMLButtonElement>(null);

  const signedOut = account.status === "signed_out";
  const knownNow = useStore(store, (s) => (sourcesKnown ? true : knownSourcesPresent(s)));
  // A writer who is linking a first manuscript while signed out stays in the onboarding.
  if (!sourcesKnown && !(signedOut && onboardingNeeded && sourceProbe === "absent") && knownNow) setSourcesKnown(true);

  const probing = signedOut && !sourcesKnown && !knownNow;
  useEffect(() => (probing ? probeSources(setSourceProbe) : undefined), [probing]);

  useProfileSync();
  const restored = account.status === "authenticated" || account.status === "offline";
  const recovery = useSourceRecovery({ enabled: restored, scopeKey: account.scopeKey, store, snapshot });
  useWakeRescan(recovery.complete && !recovery.error, store);

  useEffect(() => {
    if (recovery.forgotten) noteStoreDamage("emptied");
  }, [recovery.forgotten]);
  const damage = useStore(storeDamageState);
  // Once a manuscript is linked again the news is old.
  const relinked = useStore(store, (s) => s.indexedPaths.length > 0);
  const showDamage = damage.damage !== null && !damage.closed && !relinked;

  const overall = useStore(store, globalOverallStatus);
  useEffect(() => {
    if (recovery.recovered && overall === "watching") setRecoveredNoticeClosed(true);
  }, [recovery.recovered, overall]);

  const updateRequired = useStore(store, (s) => {
    const path = focusedSourcePath(s);
    return path !== null && sessionFailureOf(s, path) === "update_required";
  });
  const activeTab = useStore(store, (s) => s.activeTab);

  const recheckOnboarding = () => {
    if (someWatchedIndexed(store.getState())) setOnboardingNeeded(false);
  };
  const openSettings = () => {
    setSettingsOpen(true);
    recheckOnboarding();
  };
  const closeSettings = () => {
    setSettingsOpen(false);
    recheckOnboarding();
    settingsButton.current?.focus();
  };

  const screen = startupScreen({ settingsOpen, status: account.status, recovery, sourcesKnown, sourceProbe, onboardingNeeded });

  let content: ReactNode;
  switch (screen) {
    case "settings":
      content = (
        <ViewErrorBoundary>
          <SettingsPage onBack={closeSettings} />
        </ViewErrorBoundary>
      );
      break;
    case "restoring":
      content = <StatusText>{RESTORING_TEXT}</StatusText>;
      break;
    case "recovering_offline":
      content = <StatusText>{RECOVERING_OFFLINE_TEXT}</StatusText>;
      break;
    case "restore_failed":
      content = <Alert text={RESTORE_FAILED_TEXT} label="Retry sign-in" onClick={account.retry} />;
      break;
    case "recovery_failed":
      content = <Alert text={RECOVERY_FAILED_TEXT} label="Retry recovery" onClick={recovery.retry} />;
      break;
    case "checking":
      content = <StatusText>{CHECKING_TEXT}</StatusText>;
      break;
    case "signed_out":
      content = (
        <div className="qb-shell-screen">
          <p>{SIGNED_OUT_TEXT}</p>
          <Button variant="outline" onClick={openSettings}>
            Sign in
          </Button>
        </div>
      );
      break;
    case "onboarding":
      content = <OnboardingView onComplete={() => setOnboardingNeeded(false)} onOpenSettings={openSettings} />;
      break;
    case "tabs":
      content = <ShellTabs onOpenSettings={openSettings} />;
      break;
  }

  const showRecovered = recovery.recovered && !recoveredNoticeClosed;
  return (
    <ViewErrorBoundary>
      <div
        className="qb-main"
        data-view="main"
        data-account-status={account.status}
        data-startup-screen={screen}
      >
        <header className="qb-main__header">
          <h1 className="qb-sr-only">Quenbrix Companion</h1>
          <span className="qb-main__name">Quenbrix</span>
          <span className="qb-main__product">Companion</span>
          <span className={`qb-main__dot ${statusDotClass(overall)}`} aria-hidden="true" />
          <Button
            ref={settingsButton}
            variant="ghost"
            size="icon"
            className="qb-main__settings"
            aria-label="Settings"
            aria-expanded={settingsOpen}
            onClick={() => (settingsOpen ? closeSettings() : openSettings())}
          >
            <GearIcon />
          </Button>
        </header>
        <main className="qb-main__content">
          {updateRequired ? <NoticeCard code="update_required" onAction={openSettings} /> : null}
          <FirstCloseNotice />
          {showDamage && damage.damage ? <StoreDamageNotice text={storeDamageText(damage.damage)} /> : null}
          <SceneIdentityNoticeList />
          <CodePageCaveatNoticeList />
          {showRecovered ? (
            <NoticeCard
              code="app_recovered"
              onClose={() => setRecoveredNoticeClosed(true)}
              onAction={
                activeTab !== "dashboard"
                  ? () => {
                      store.getState().setActiveTab("dashboard");
                      setRecoveredNoticeClosed(true);
                    }
                  : undefined
              }
            />
          ) : null}
          <div hidden data-recovery={recovery.error ? "error" : recovery.complete ? "complete" : "running"} />
          <SourceSessionsProvider enabled>
            <SourceEventListeners />
            {wiring}
            <PublishDesktopStatus />
            <FindingsNotices />
            {content}
          </SourceSessionsProvider>
        </main>
        <StatusFooter />
      </div>
    </ViewErrorBoundary>
  );
}
