// Mounted once in the main window, inside the source sessions: the status publisher with the tray
// menu's two events, and the findings-notice loop beside it.
import { useEffect, useRef } from "react";

import { useValidationController } from "../checks/controller";
import { useNativeEvent } from "../native/useNativeEvent";
import { FindingsNoticeLoop } from "../notices/findingsNotice";
import { useSourceSessions } from "../sync/sourceSessions";
import { DesktopStatusPublisher, pauseAllToggle } from "./publisher";
import { useAppStoreApi } from "../store/context";

export function PublishDesktopStatus() {
  const store = useAppStoreApi();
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
  useNativeEvent("tray:toggle-watching", () => void toggle.current?.().catch(() => {}));
  useNativeEvent("tray:validate-requested", () => void validation.runValidation());
  return null;
}

export function FindingsNotices() {
  const store = useAppStoreApi();
  useEffect(() => new FindingsNoticeLoop(store).start(), [store]);
  return null;
}
