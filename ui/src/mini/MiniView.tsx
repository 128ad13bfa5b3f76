// The mini window's whole page: the status the main window publishes, and a click anywhere that
// brings the main window forward. It sends only the commands the mini window is granted, and
// never writes the store.
import { useEffect, useRef, useState } from "react";

import { invoke } from "../native/bridge";
import { useNativeEvent } from "../native/useNativeEvent";
import { miniCountText, miniStateText, type MiniStatus } from "../store/summary";

export function MiniView() {
  const [status, setStatus] = useState<MiniStatus | null>(null);
  const heard = useRef(false);
  useNativeEvent<MiniStatus>("mini:status", (payload) => {
    heard.current = true;
    setStatus(payload);
  });
  useEffect(() => {
    let live = true;
    // An event that arrived first is newer than this answer.
    invoke<MiniStatus | null>("mini_get_status").then(
      (answer) => {
        if (live && !heard.current && answer) setStatus(answer);
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);
  const kinds = Array.isArray(status?.kinds) ? status.kinds : [];
  return (
    <div className="qb-mini" data-view="mini">
      <button type="button" className="qb-mini__open" aria-label="Open Quenbrix Companion" onClick={() => void invoke("mini_open_main").catch(() => {})} />
      <div className="qb-mini__status" role="status" aria-live="polite">
        <p className="qb-mini__state">{miniStateText(status?.state)}</p>
        <p className="qb-mini__count">{miniCountText(status ? status.openCount : null)}</p>
        {kinds.length > 0 ? (
          <ul className="qb-mini__kinds">
            {kinds.map((k, i) => (
              <li key={`${i}:${k}`} className="qb-mini__kind">
                {k}
              </li>
            ))}
          </ul>
        ) : null}
      </div>
    </div>
  );
}
