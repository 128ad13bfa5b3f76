// The settings page that takes the place of the shell's content: its sections in a fixed order,
// each a card named by its heading, and the privacy promises with the two policy links.
import { useEffect, useRef } from "react";

import { AccountCard } from "../account/AccountCard";
import { Button } from "../components/Button";
import { MiniWindowSettings } from "../mini/MiniWindowSettings";
import { openExternal } from "../model/links";
import { NotificationSettings } from "../notices/NotificationSettings";
import { DiagnosticsSection, ProjectsSection, UpdatesSection } from "./views";

export const PRIVACY_POINTS = [
  "Scene text you have changed is sent to Quenbrix over HTTPS so it can be checked against your Loremark.",
  "Nothing else in the manuscript folder is uploaded.",
  "Logs never contain your prose or your file paths.",
];

function BackIcon() {
  return (
    <svg viewBox="0 0 16 16" width="16" height="16" aria-hidden="true">
      <path d="M10 3L5 8l5 5" stroke="currentColor" strokeWidth="1.5" fill="none" strokeLinecap="round" strokeLinejoin="round" />
    </svg>
  );
}

function BrowserLink({ path, children }: { path: string; children: string }) {
  return (
    <button type="button" className="qb-text-link" onClick={() => openExternal(path)}>
      {children}
      <span className="qb-sr-only"> (opens in your browser)</span>
    </button>
  );
}

export function PrivacySection() {
  return (
    <section className="qb-settings-section" aria-labelledby="settings-privacy">
      <h3 id="settings-privacy">Privacy</h3>
      <ul>
        {PRIVACY_POINTS.map((point) => (
          <li key={point}>{point}</li>
        ))}
      </ul>
      <p>
        <BrowserLink path="/privacy">Read the privacy policy</BrowserLink>
        {" \u00b7 "}
        <BrowserLink path="/terms">Read the terms of service</BrowserLink>
      </p>
    </section>
  );
}

export function SettingsPage({ onBack }: { onBack: () => void }) {
  const heading = useRef<HTMLHeadingElement>(null);
  useEffect(() => heading.current?.focus(), []);
  return (
    <div className="qb-settings" data-settings-page="">
      <div className="qb-settings__top">
        <Button variant="ghost" size="icon" aria-label="Back" onClick={onBack}>
          <BackIcon />
        </Button>
        <h2 ref={heading} tabIndex={-1}>
          Settings
        </h2>
      </div>
      <AccountCard />
      <section className="qb-settings-section" aria-labelledby="settings-projects">
        <h3 id="settings-projects">Projects</h3>
        <ProjectsSection />
      </section>
      <UpdatesSection />
      <MiniWindowSettings />
      <NotificationSettings />
      <PrivacySection />
      <DiagnosticsSection />
    </div>
  );
}
