// The frame of the main window: the header with the status dot and the settings button, the
// banners of the focused manuscript, the start-up screens in their order, the onboarding or the
// four tabs, the settings page in the content's place, and the footer.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { useStore } from "zustand";

import { useProfileSync, type AccountState } from "../account/AccountCard";
import { captureEvent } from "../analytics/capture";
import { Button } from "../components/Button";
import { Icon, type IconName } from "../components/icons";
import { Tabs, TabsContent, TabsList, TabsTrigger } from "../components/Tabs";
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
import { useScreenFocus } from "./screenFocus";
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

export const TABS: { value: string; label: string; icon: IconName }[] = [
  { value: "dashboard", label: "Dashboard", icon: "dashboard" },
  { value: "entities", label: "Loremark", icon: "book" },
  { value: "search", label: "Search", icon: "search" },
  { value: "timeline", label: "Timeline", icon: "timeline" },
];

function ShellTabs({ onOpenSettings }: { onOpenSettings: () => void }) {
  const store = useAppStoreApi();
  const active = useStore(store, (s) => s.activeTab);
  const choose = (tab: string) => {
    store.getState().setActiveTab(tab);
    captureEvent("companion.navigated", { tab });
  };
  const shown = TABS.some((t) => t.value === active) ? active : "dashboard";
  return (
    <Tabs value={shown} onValueChange={choose} className="min-w-0">
      <TabsList aria-label="Views">
        {TABS.map(({ value, label, icon }) => (
          // A press chooses on its pointer going down; a click that comes without one (assistive
          // technology, a script) chooses too, once.
          <TabsTrigger key={value} value={value} onClick={() => shown !== value && choose(value)}>
            <Icon name={icon} size={14} />
            <span className="truncate">{label}</span>
          </TabsTrigger>
        ))}
      </TabsList>
      {TABS.map(({ value }) => (
        <TabsContent key={value} value={value}>
          {shown === value ? (
            <ViewErrorBoundary key={shown}>
              {shown === "dashboard" ? <DashboardTab onOpenSettings={onOpenSettings} /> : null}
              {shown === "entities" ? <LoremarkTab /> : null}
              {shown === "search" ? <SearchTab /> : null}
              {shown === "timeline" ? <TimelineTab /> : null}
            </ViewErrorBoundary>
          ) : null}
        </TabsContent>
      ))}
    </Tabs>
  );
}

const SCREEN = "m-auto flex flex-col items-center gap-3 p-4 text-center text-muted-foreground";

function StatusText({ children }: { children: string }) {
  return (
    <p role="status" className={SCREEN}>
      {children}
    </p>
  );
}

function Alert({ text, label, onClick }: { text: string; label: string; onClick: () => void }) {
  return (
    <div role="alert" className={SCREEN}>
      <p className="m-0">{text}</p>
      <Button variant="outline" onClick={onClick} data-first-action="">
        {label}
      </Button>
    </div>
  );
}

function StoreDamageNotice({ text }: { text: string }) {
  return (
    <div className="rounded-lg" data-notice="store_damage">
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

  // Escape leaves Settings as Back does, unless a dialog or a list inside it took the key first.
  const closeRef = useRef(closeSettings);
  closeRef.current = closeSettings;
  useEffect(() => {
    if (!settingsOpen) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape" && !e.defaultPrevented) closeRef.current();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [settingsOpen]);

  const screen = startupScreen({ settingsOpen, status: account.status, recovery, sourcesKnown, sourceProbe, onboardingNeeded });
  const screenBox = useRef<HTMLDivElement>(null);
  useScreenFocus(screenBox, screen);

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
        <div className={SCREEN}>
          <p className="m-0">{SIGNED_OUT_TEXT}</p>
          <Button variant="outline" onClick={openSettings} data-first-action="">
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
      {/* The frame is the window: fixed to its edges, so it never makes the document scroll, and
          clipped rather than hidden, so no scroll into view can move the header away. Only the
          content between header and footer scrolls. */}
      <div className="fixed inset-0 flex min-w-0 flex-col overflow-clip" data-view="main" data-account-status={account.status} data-startup-screen={screen}>
        <header className="flex shrink-0 items-center gap-2 border-b border-border px-4 py-2">
          <h1 className="sr-only">Quenbrix Companion</h1>
          <span className="font-semibold">Quenbrix</span>
          <span className="text-sm text-muted-foreground">Companion</span>
          <span className={`inline-block size-2 shrink-0 rounded-full ${statusDotClass(overall)}`} aria-hidden="true" />
          <Button
            ref={settingsButton}
            variant="ghost"
            size="icon"
            className="ml-auto"
            aria-label="Settings"
            aria-expanded={settingsOpen}
            onClick={() => (settingsOpen ? closeSettings() : openSettings())}
          >
            <Icon name="settings" />
          </Button>
        </header>
        <main className="flex min-h-0 min-w-0 flex-1 flex-col gap-3 overflow-x-hidden overflow-y-auto p-4">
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
            <div ref={screenBox} className="contents">
              {content}
            </div>
          </SourceSessionsProvider>
        </main>
        <StatusFooter />
      </div>
    </ViewErrorBoundary>
  );
}
