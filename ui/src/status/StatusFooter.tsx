// The main window's footer: the status dot and word on the left, the sync or watch text on the
// right. Relative times are read again every minute.
import { useEffect, useState } from "react";
import { useStore } from "zustand";
import { useShallow } from "zustand/react/shallow";

import { Icon } from "../components/icons";
import { footerTexts, statusDotClass } from "./overall";
import { useAppStoreApi } from "../store/context";

export function StatusFooter() {
  const store = useAppStoreApi();
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 60000);
    return () => clearInterval(timer);
  }, []);
  // One text per field the footer shows, so unrelated store changes draw nothing.
  const t = useStore(
    store,
    useShallow((s) => footerTexts(s, now)),
  );
  return (
    <footer className="h-8 shrink-0 border-t border-border bg-background text-xs text-muted-foreground">
      <div
        className="flex h-full min-w-0 items-center justify-between gap-3 px-4"
        role="status"
        aria-live="polite"
        aria-label="Sync status"
        aria-describedby={t.validated ? "qb-status-validated" : undefined}
      >
        <span className="flex min-w-0 items-center gap-2">
          <span className={`inline-block size-1.5 shrink-0 rounded-full ${statusDotClass(t.status)}`} aria-hidden="true" />
          <span className="truncate" title={t.hint ?? undefined}>
            {t.word}
            {t.hint ? <span className="sr-only">{` \u2014 ${t.hint}`}</span> : null}
          </span>
        </span>
        <span className="flex min-w-0 items-center gap-2">
          {t.syncing ? <Icon name="loader" size={12} spin /> : null}
          <span className="truncate">{t.right}</span>
        </span>
        {t.validated ? (
          <span id="qb-status-validated" className="sr-only">
            {t.validated}
          </span>
        ) : null}
      </div>
    </footer>
  );
}
