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
    <div className="qb-mini relative h-dvh overflow-hidden p-3" data-view="mini">
      <button
        type="button"
        className="absolute inset-0 size-full cursor-pointer border-0 bg-transparent opacity-0 focus-visible:opacity-100 focus-visible:outline-offset-[-3px]"
        aria-label="Open Quenbrix Companion"
        onClick={() => void invoke("mini_open_main").catch(() => {})}
      />
      <div className="pointer-events-none relative flex flex-col gap-0.5" role="status" aria-live="polite">
        <p className="qb-mini__state m-0 truncate text-sm font-semibold">{miniStateText(status?.state)}</p>
        <p className="qb-mini__count m-0 truncate text-xs text-muted-foreground">{miniCountText(status ? status.openCount : null)}</p>
        {kinds.length > 0 ? (
          <ul className="qb-mini__kinds m-0 mt-0.5 flex list-none flex-nowrap gap-1 overflow-hidden p-0">
            {kinds.map((k, i) => (
              <li key={`${i}:${k}`} className="qb-mini__kind min-w-0 max-w-full truncate rounded-full border border-border px-1.5 text-[.6875rem]">
                {k}
              </li>
            ))}
          </ul>
        ) : null}
      </div>
    </div>
  );
}
