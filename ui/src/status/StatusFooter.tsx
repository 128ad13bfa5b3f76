// The main window's footer: the status dot and word on the left, the sync or watch text on the
// right. Relative times are read again every minute.
import { useEffect, useState } from "react";
import { useStore } from "zustand";
import { useShallow } from "zustand/react/shallow";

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
  const t = useStore(store, useShallow((s) => footerTexts(s, now)));
  return (
    <footer className="qb-status-footer">
      <div className="qb-status-footer__region" role="status" aria-live="polite" aria-label="Sync status" aria-describedby={t.validated ? "qb-status-validated" : undefined}>
        <span className="qb-status-footer__left">
          <span className={`qb-dot ${statusDotClass(t.status)}`} aria-hidden="true" />
          <span className="qb-status-footer__word" title={t.hint ?? undefined}>
            {t.word}
            {t.hint ? <span className="qb-sr-only">{` \u2014 ${t.hint}`}</span> : null}
          </span>
        </span>
        <span className="qb-status-footer__right">
          {t.syncing ? <span className="qb-spin" aria-hidden="true" /> : null}
          <span className="qb-status-footer__text">{t.right}</span>
        </span>
        {t.validated ? (
          <span id="qb-status-validated" className="qb-sr-only">
            {t.validated}
          </span>
        ) : null}
      </div>
    </footer>
  );
}
