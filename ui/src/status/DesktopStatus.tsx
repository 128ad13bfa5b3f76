// Mounted once in the main window, inside the source sessions: the status publisher with the tray
// menu's two events, and the findings-notice loop beside it.
import { useEffect, useRef } from "react";

import { useValidationController } from "../checks/controller";
import { listenEvent } from "../native/bridge";
import { FindingsNoticeLoop } from "../notices/findingsNotice";
import type { AppStore } from "../store/appStore";
import { useSourceSessions } from "../sync/sourceSessions";
import { DesktopStatusPublisher, pauseAllToggle } from "./publisher";

function useEvent(name: string, handler: () => void): void {
  const current = useRef(handler);
  current.current = handler;
  useEffect(() => {
    let live = true;
    let unlisten: (() => void) | null = null;
    listenEvent(name, () => current.current()).then(
      (off) => {
        if (live) unlisten = off;
        else off();
      },
      () => {},
    );
    return () => {
      live = false;
      unlisten?.();
    };
  }, [name]);
}

export function PublishDesktopStatus({ store }: { store: AppStore }) {
  const sessions = useSourceSessions();
  const validation = useValidationController();
  useEffect(() => {
    const publisher = new DesktopStatusPublisher(store, { sessionReady: () => sessions?.integrationContext() != null });
    const stop = publisher.start();
    // A session that becomes ready or goes away changes the tray's validate entry.
    const off = sessions?.subscribe(() => publisher.publish());
    return () => {
      stop();
      off?.();
    };
  }, [store, sessions]);
  const toggle = useRef<(() => Promise<void>) | null>(null);
  useEffect(() => {
    toggle.current = pauseAllToggle(store);
  }, [store]);
  useEvent("tray:toggle-watching", () => void toggle.current?.().catch(() => {}));
  useEvent("tray:validate-requested", () => void validation.runValidation());
  return null;
}

export function FindingsNotices({ store }: { store: AppStore }) {
  useEffect(() => new FindingsNoticeLoop(store).start(), [store]);
  return null;
}
