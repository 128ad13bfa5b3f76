// The settings section that switches the mini window on and off; the tray menu can change the
// setting too, which arrives as an event.
import { useEffect, useState } from "react";

import { invoke } from "../native/bridge";
import { useNativeEvent } from "../native/useNativeEvent";
import { CHECK_ROW, CHECKBOX } from "../components/Checkbox";
import { Card, CardTitle } from "../components/Card";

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
    <Card aria-labelledby="settings-mini" className="grid gap-3">
      <CardTitle level={3} id="settings-mini">
        Mini window
      </CardTitle>
      <label className={CHECK_ROW}>
        <input type="checkbox" className={CHECKBOX} checked={value === true} disabled={value === null} onChange={(e) => change(e.target.checked)} />
        Keep a small status window on top of other apps
      </label>
      <p className="m-0 text-sm text-muted-foreground">
        It shows whether a check is running, how many possible issues there are and what kind, never your manuscript text. It may not appear over a full-screen app. Lost it? Choose {"\u201c"}
        Bring back the mini window{"\u201d"} from the tray menu.
      </p>
    </Card>
  );
}
