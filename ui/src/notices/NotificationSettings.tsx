// The settings section that switches the new-findings notices on and off.
import { useEffect, useRef, useState } from "react";

import { invoke } from "../native/bridge";
import { useNativeEvent } from "../native/useNativeEvent";
import { CHECK_ROW, CHECKBOX } from "../components/Checkbox";
import { Card, CardTitle } from "../components/Card";

export const SET_NOTIFICATIONS_LIMIT_MS = 10000;

function messageFor(status: unknown): string | null {
  if (status === "denied") return "Notifications are blocked for Quenbrix in your system settings.";
  if (status === "unavailable") return "Notifications aren't available on this computer.";
  return null;
}

export function NotificationSettings() {
  const [value, setValue] = useState<boolean | null>(null);
  const [message, setMessage] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const live = useRef(true);
  useNativeEvent<string>("notice:setting-changed", (payload) => {
    setValue(payload === "on");
    setMessage(messageFor(payload));
  });
  useEffect(() => {
    live.current = true;
    invoke<boolean>("get_notifications").then(
      (on) => live.current && setValue(on === true),
      () => {},
    );
    return () => {
      live.current = false;
    };
  }, []);

  const change = async (f: boolean) => {
    setMessage(null);
    setBusy(true);
    let timer: ReturnType<typeof setTimeout> | undefined;
    const call = invoke<string>("set_notifications", { enabled: f });
    try {
      const answer = await Promise.race([
        call,
        new Promise<never>((_, reject) => {
          timer = setTimeout(() => reject(new Error("timeout")), SET_NOTIFICATIONS_LIMIT_MS);
        }),
      ]);
      if (!live.current) return;
      setValue(answer === "on");
      setMessage(messageFor(answer));
    } catch {
      if (!live.current) return;
      setValue(!f);
      // A late answer still tells what the setting now is.
      call.then(
        (late) => live.current && setValue(late === "on"),
        () => {},
      );
      setMessage(f ? "Couldn't turn on notifications. Try again." : "Couldn't turn off notifications. Try again.");
    } finally {
      clearTimeout(timer);
      if (live.current) setBusy(false);
    }
  };

  return (
    <Card aria-labelledby="settings-notifications" className="grid gap-3">
      <CardTitle level={3} id="settings-notifications">
        Notifications
      </CardTitle>
      <label className={CHECK_ROW}>
        <input type="checkbox" className={CHECKBOX} checked={value === true} disabled={value === null || busy} onChange={(e) => void change(e.target.checked)} />
        Tell me when a check finds something new
      </label>
      <p className="m-0 text-sm empty:hidden" role="status">
        {message}
      </p>
      <p className="m-0 text-sm text-muted-foreground">
        The notice only says how many new things there are, never your manuscript text. Your system{"\u2019"}s Do Not Disturb or Focus settings apply.
      </p>
    </Card>
  );
}
