// Mounted once inside the session provider: the change and presence listeners of the watched
// manuscripts, and the two schedulers that turn recorded changes into checks.
import { useEffect, useMemo, useRef } from "react";
import { useStore } from "zustand";

import { currentTransitionEpoch } from "../store/transitions";
import { BackgroundScheduler, FocusedScheduler, validationDelayOf } from "../checks/autoChecks";
import { useValidationController, type ValidationController } from "../checks/controller";
import { livePorts } from "../checks/ports";
import { focusedSourcePath, lastChangeOf, type AppStore } from "../store/appStore";
import { ChangeMemory, sourceEventHandlers, WatcherNoticeModel, type WatcherNotices } from "./events";
import { subscribeEvents } from "./subscribe";
import { useAppStoreApi } from "../store/context";

export function useFocusedAutoCheck(store: AppStore, controller: ValidationController): void {
  const latest = useRef(controller);
  latest.current = controller;
  const scheduler = useMemo(() => new FocusedScheduler(store, () => void latest.current.runAutoValidation()), [store]);
  const path = useStore(store, focusedSourcePath);
  const delay = useStore(store, (s) => (path ? validationDelayOf(s, path) : null));
  const lastChange = useStore(store, (s) => (path ? lastChangeOf(s, path) : null));
  const { isValidating, isConnected } = controller;
  useEffect(() => {
    scheduler.evaluate({ path, delay, lastChange, isValidating, isConnected });
  }, [scheduler, path, delay, lastChange, isValidating, isConnected]);
  useEffect(() => () => scheduler.stop(), [scheduler]);
}

export function useBackgroundChecks(store: AppStore): void {
  useEffect(() => {
    const scheduler = new BackgroundScheduler({ store, integrationContext: livePorts.integrationContext, subscribeContext: livePorts.subscribeContext });
    return scheduler.start();
  }, [store]);
}

export function SourceEventListeners() {
  const store = useAppStoreApi();
  useEffect(() => {
    const deps = { store, epoch: currentTransitionEpoch };
    const memory = new ChangeMemory(deps);
    const stopMemory = memory.start();
    const stopEvents = subscribeEvents(sourceEventHandlers(deps, memory));
    return () => {
      stopEvents();
      stopMemory();
    };
  }, [store]);
  const controller = useValidationController();
  useFocusedAutoCheck(store, controller);
  useBackgroundChecks(store);
  return null;
}

// The dashboard's view of the watcher's notices.
export function useWatcherNoticeState(store: AppStore): WatcherNotices & { clearNeedsRelink(): void; dismissSourceFailure(): void; noteRead(path: string, revision: number): void } {
  const model = useMemo(() => new WatcherNoticeModel({ store, epoch: currentTransitionEpoch }), [store]);
  useEffect(() => subscribeEvents(model.handlers()), [model]);
  useEffect(() => model.followSyncs(), [model]);
  const generation = useStore(store, (s) => s.authGeneration);
  useEffect(() => model.followGeneration(generation), [model, generation]);
  const state = useStore(model.state);
  return { ...state, clearNeedsRelink: model.clearNeedsRelink, dismissSourceFailure: model.dismissSourceFailure, noteRead: model.noteRead };
}
