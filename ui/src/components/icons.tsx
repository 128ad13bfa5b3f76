// The line icons of the views, drawn on one 16-unit grid in the text colour; always decorative,
// so screen readers skip them and read the text beside them. Each names itself in `data-icon` so a
// view's state can be read without looking at paths.
import type { ReactElement } from "react";

const PATHS: Record<string, ReactElement> = {
  folder: <path d="M1.5 4.5h4l1.5 1.5h7.5v7.5h-13z" />,
  search: (
    <>
      <circle cx="7" cy="7" r="4.5" />
      <path d="M10.5 10.5l4 4" />
    </>
  ),
  book: <path d="M2 2.5h5a1.5 1.5 0 0 1 1.5 1.5v10A1.5 1.5 0 0 0 7 12.5H2zM14 2.5H10a1.5 1.5 0 0 0-1.5 1.5v10a1.5 1.5 0 0 1 1.5-1.5h4z" />,
  clock: (
    <>
      <circle cx="8" cy="8" r="6.5" />
      <path d="M8 4.5V8l2.5 1.5" />
    </>
  ),
  "numbered-list": <path d="M6 4h8M6 8h8M6 12h8M2 3.5h1v2M2 7.5h1.5l-1.5 2h1.5M2 11.5h1.5v2H2" />,
  document: <path d="M3.5 1.5h6l3 3v10h-9zM9.5 1.5v3h3" />,
  "external-link": <path d="M9 2.5h4.5V7M13.5 2.5L7.5 8.5M11.5 9v4.5h-9v-9H7" />,
  scale: <path d="M8 2v12M4 14h8M2.5 5h11M4.5 5l-2 4.5a2 2 0 0 0 4 0zM11.5 5l-2 4.5a2 2 0 0 0 4 0z" />,
  package: <path d="M2 4.5L8 1.5l6 3v7L8 14.5l-6-3zM2 4.5l6 3 6-3M8 7.5v7" />,
  person: (
    <>
      <circle cx="8" cy="5" r="2.8" />
      <path d="M2.5 14.5a5.5 5.5 0 0 1 11 0" />
    </>
  ),
  "map-pin": (
    <>
      <path d="M8 14.5s-4.5-4.6-4.5-8a4.5 4.5 0 0 1 9 0c0 3.4-4.5 8-4.5 8z" />
      <circle cx="8" cy="6.5" r="1.6" />
    </>
  ),
  calendar: <path d="M2 3.5h12v11H2zM2 6.5h12M5 1.5v3M11 1.5v3" />,
  building: <path d="M3 14.5v-12h7v12M10 6.5h3v8M1.5 14.5h13M5.5 5h2M5.5 8h2M5.5 11h2" />,
  "light-bulb": <path d="M6 12.5h4M6.5 14.5h3M8 1.5a4.5 4.5 0 0 0-2.5 8.2c.4.3.5.8.5 1.3v.5h4V11c0-.5.1-1 .5-1.3A4.5 4.5 0 0 0 8 1.5z" />,
  link: <path d="M6.5 9.5l3-3M7 4.5l1-1a2.8 2.8 0 0 1 4 4l-1 1M9 11.5l-1 1a2.8 2.8 0 0 1-4-4l1-1" />,
  chevron: <path d="M6 3.5L10.5 8 6 12.5" />,
  warning: <path d="M8 1.8L15 14H1zM8 6v3.8M8 11.8v.1" />,
  "exclamation-circle": (
    <>
      <circle cx="8" cy="8" r="6.5" />
      <path d="M8 4.5v4.2M8 11v.1" />
    </>
  ),
  check: <path d="M3 8.5l3 3 7-7" />,
  "check-circle": (
    <>
      <circle cx="8" cy="8" r="6.5" />
      <path d="M5 8.3l2 2 4-4.3" />
    </>
  ),
  loader: <path d="M8 1.5a6.5 6.5 0 1 1-6.5 6.5" />,
  "wifi-off": <path d="M1.5 5.5a9.5 9.5 0 0 1 13 0M3.5 8a6.5 6.5 0 0 1 9 0M5.5 10.5a3.5 3.5 0 0 1 5 0M8 13.2v.1M2 2l12 12" />,
  "cloud-alert": <path d="M4.5 12.5a3 3 0 0 1-.3-6A4.5 4.5 0 0 1 12.8 7a2.8 2.8 0 0 1-.3 5.5zM8 6.5v3M8 11v.1" />,
  eye: (
    <>
      <path d="M1 8s2.5-5 7-5 7 5 7 5-2.5 5-7 5-7-5-7-5z" />
      <circle cx="8" cy="8" r="2" />
    </>
  ),
  "pause-circle": (
    <>
      <circle cx="8" cy="8" r="6.5" />
      <path d="M6.5 5.5v5M9.5 5.5v5" />
    </>
  ),
  unlink: <path d="M7 4.5l1-1a2.8 2.8 0 0 1 4 4l-1 1M9 11.5l-1 1a2.8 2.8 0 0 1-4-4l1-1M2 2l2 2M12 12l2 2" />,
  play: <path d="M4.5 2.5l9 5.5-9 5.5z" />,
  question: (
    <>
      <circle cx="8" cy="8" r="6.5" />
      <path d="M6.3 6.3a1.8 1.8 0 1 1 2.6 1.6c-.6.3-.9.7-.9 1.3M8 11.3v.1" />
    </>
  ),
  prohibited: (
    <>
      <circle cx="8" cy="8" r="6.5" />
      <path d="M3.4 3.4l9.2 9.2" />
    </>
  ),
  file: <path d="M3.5 1.5h6l3 3v10h-9z" />,
  // The settings sections' icons.
  "spinner-arc": <path d="M8 2a6 6 0 1 1-6 6" />,
  alert: (
    <>
      <circle cx="8" cy="8" r="6" />
      <path d="M8 5v3.5M8 11h.01" />
    </>
  ),
  shield: <path d="M8 1.5l5 2v4c0 3-2.2 5.6-5 7-2.8-1.4-5-4-5-7v-4z" />,
  download: <path d="M8 2v8M4.5 6.5L8 10l3.5-3.5M2.5 13.5h11" />,
  "life-buoy": (
    <>
      <circle cx="8" cy="8" r="6" />
      <circle cx="8" cy="8" r="2.5" />
      <path d="M3.8 3.8l2.4 2.4M9.8 9.8l2.4 2.4M12.2 3.8L9.8 6.2M6.2 9.8l-2.4 2.4" />
    </>
  ),
  send: <path d="M14 2L7 9M14 2l-4.5 12-2.5-5-5-2.5z" />,
};

export type IconName = keyof typeof PATHS;

export function Icon({ name, className, spin, size = 16, drawing }: { name: string; className?: string; spin?: boolean; size?: number; drawing?: string }) {
  return (
    <svg
      viewBox="0 0 16 16"
      width={size}
      height={size}
      aria-hidden="true"
      focusable="false"
      data-icon={name}
      className={["qb-icon", spin ? "qb-icon--spin" : null, className].filter(Boolean).join(" ")}
      fill="none"
      stroke="currentColor"
      strokeWidth="1.5"
      strokeLinecap="round"
      strokeLinejoin="round"
    >
      {PATHS[drawing ?? name] ?? null}
    </svg>
  );
}

// The settings sections' icons, a little smaller than the views'.
export const Spinner = () => <Icon name="loader" drawing="spinner-arc" className="qb-spin" size={14} />;
export const CheckIcon = () => <Icon name="check" size={14} />;
export const AlertIcon = () => <Icon name="alert" size={14} />;
export const ShieldIcon = () => <Icon name="shield" size={14} />;
export const DownloadIcon = () => <Icon name="download" size={14} />;
export const LifeBuoyIcon = () => <Icon name="life-buoy" size={14} />;
export const SendIcon = () => <Icon name="send" size={14} />;
