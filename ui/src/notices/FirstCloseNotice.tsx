// The answer to the main window's first close: keep watching in the background, or quit. The
// native side asks once per store and waits for the answer with the window kept open.
import { useState } from "react";

import { Button } from "../components/Button";
import { invoke } from "../native/bridge";
import { useNativeEvent } from "../native/useNativeEvent";
import { Banner } from "./Banner";

export const firstCloseTexts = {
  title: "Quenbrix is still watching",
  detail: "Closing this window keeps Quenbrix watching your project in the background. To stop it, use Quit \u2014 here or from the Quenbrix icon in your menu bar.",
  keepWatchingLabel: "Keep watching",
  quitLabel: "Quit Quenbrix",
};

const InfoIcon = () => (
  <svg viewBox="0 0 16 16" width="16" height="16" aria-hidden="true">
    <circle cx="8" cy="8" r="6.5" fill="none" stroke="currentColor" strokeWidth="1.3" />
    <path d="M8 7v4M8 5h.01" stroke="currentColor" strokeWidth="1.5" strokeLinecap="round" />
  </svg>
);

export function FirstCloseNotice() {
  const [shown, setShown] = useState(false);
  useNativeEvent("tray:first-close-notice", () => setShown(true));
  if (!shown) return null;
  const answer = (quit: boolean) => {
    setShown(false);
    void invoke("tray_notice_ack", { quit }).catch(() => {});
  };
  return (
    <Banner
      tone="neutral"
      icon={<InfoIcon />}
      title={firstCloseTexts.title}
      body={firstCloseTexts.detail}
      action={
        <>
          <Button size="sm" onClick={() => answer(false)}>
            {firstCloseTexts.keepWatchingLabel}
          </Button>
          <Button size="sm" variant="outline" onClick={() => answer(true)}>
            {firstCloseTexts.quitLabel}
          </Button>
        </>
      }
    />
  );
}
