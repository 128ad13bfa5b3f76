// The settings section that switches the mini window on and off; the tray menu can change the
// setting too, which arrives as an event.
import { useEffect, useState } from "react";

import { invoke } from "../native/bridge";
import { useNativeEvent } from "../native/useNativeEvent";

export function MiniWindowSettings() {
  const [value, setValue] = useState<boolean | null>(null);
  useNativeEvent<boolean>("mini:setting-changed", (payload) => setValue(payload === true));
  useEffect(() => {
    let live = true;
    invoke<boolean>("get_floating_window").then(
      (on) => live && setValue(on === true),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);
  const change = (enabled: boolean) => {
    setValue(enabled);
    invoke("set_floating_window", { enabled }).catch(() => setValue(!enabled));
  };
  return (
    <section className="qb-settings-section" aria-labelledby="settings-mini">
      <h3 id="settings-mini">Mini window</h3>
      <label className="qb-check">
        <input type="checkbox" checked={value === true} disabled={value === null} onChange={(e) => change(e.target.checked)} />
        Keep a small status window on top of other apps
      </label>
      <p className="qb-muted">
        It shows whether a check is running, how many possible issues there are and what kind, never your manuscript text. It may not appear over a
        full-screen app. Lost it? Choose {"\u201c"}Bring back the mini window{"\u201d"} from the tray menu.
      </p>
    </section>
  );
}
