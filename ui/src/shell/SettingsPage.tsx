// The settings page that takes the place of the shell's content: its sections in a fixed order,
// each a card named by its heading, and the privacy promises with the two policy links.
import { useEffect, useRef } from "react";

import { AccountCard } from "../account/AccountCard";
import { Button, TEXT_LINK } from "../components/Button";
import { Card, CardTitle } from "../components/Card";
import { Icon } from "../components/icons";
import { MiniWindowSettings } from "../mini/MiniWindowSettings";
import { openExternal } from "../model/links";
import { NotificationSettings } from "../notices/NotificationSettings";
import { DiagnosticsSection, ProjectsSection, UpdatesSection } from "./views";

export const PRIVACY_POINTS = [
  "Scene text you have changed is sent to Quenbrix over HTTPS so it can be checked against your Loremark.",
  "Nothing else in the manuscript folder is uploaded.",
  "Logs never contain your prose or your file paths.",
];

function BrowserLink({ path, children }: { path: string; children: string }) {
  return (
    <button type="button" className={TEXT_LINK} onClick={() => openExternal(path)}>
      {children}
      <span className="sr-only"> (opens in your browser)</span>
    </button>
  );
}

export function PrivacySection() {
  return (
    <Card aria-labelledby="settings-privacy" className="grid gap-2">
      <CardTitle level={3} id="settings-privacy">
        Privacy
      </CardTitle>
      <ul className="m-0 grid list-disc gap-1 ps-5 text-sm">
        {PRIVACY_POINTS.map((point) => (
          <li key={point}>{point}</li>
        ))}
      </ul>
      <p className="m-0 text-sm">
        <BrowserLink path="/privacy">Read the privacy policy</BrowserLink>
        {" \u00b7 "}
        <BrowserLink path="/terms">Read the terms of service</BrowserLink>
      </p>
    </Card>
  );
}

export function SettingsPage({ onBack }: { onBack: () => void }) {
  const heading = useRef<HTMLHeadingElement>(null);
  useEffect(() => heading.current?.focus(), []);
  return (
    <div className="flex min-w-0 flex-col gap-3" data-settings-page="">
      <div className="flex items-center gap-2">
        <Button variant="ghost" size="icon" aria-label="Back" onClick={onBack}>
          <Icon name="back" />
        </Button>
        <h2 ref={heading} tabIndex={-1} className="m-0 text-lg font-semibold">
          Settings
        </h2>
      </div>
      <AccountCard />
      <Card aria-labelledby="settings-projects" className="grid gap-2">
        <CardTitle level={3} id="settings-projects">
          Projects
        </CardTitle>
        <ProjectsSection />
      </Card>
      <UpdatesSection />
      <MiniWindowSettings />
      <NotificationSettings />
      <PrivacySection />
      <DiagnosticsSection />
    </div>
  );
}
