// The small line icons of the settings sections, drawn in the text colour. Each names itself in
// `data-icon` so a view's state can be read without looking at paths.
import type { ReactNode } from "react";

function Icon({ name, children, className }: { name: string; children: ReactNode; className?: string }) {
  return (
    <svg className={className} viewBox="0 0 16 16" width="14" height="14" aria-hidden="true" data-icon={name} fill="none" stroke="currentColor" strokeWidth="1.5" strokeLinecap="round" strokeLinejoin="round">
      {children}
    </svg>
  );
}

export function Spinner() {
  return (
    <Icon name="loader" className="qb-spin">
      <path d="M8 2a6 6 0 1 1-6 6" />
    </Icon>
  );
}

export function CheckIcon() {
  return (
    <Icon name="check">
      <path d="M3 8.5l3 3 7-7" />
    </Icon>
  );
}

export function AlertIcon() {
  return (
    <Icon name="alert">
      <circle cx="8" cy="8" r="6" />
      <path d="M8 5v3.5M8 11h.01" />
    </Icon>
  );
}

export function ShieldIcon() {
  return (
    <Icon name="shield">
      <path d="M8 1.5l5 2v4c0 3-2.2 5.6-5 7-2.8-1.4-5-4-5-7v-4z" />
    </Icon>
  );
}

export function DownloadIcon() {
  return (
    <Icon name="download">
      <path d="M8 2v8M4.5 6.5L8 10l3.5-3.5M2.5 13.5h11" />
    </Icon>
  );
}

export function LifeBuoyIcon() {
  return (
    <Icon name="life-buoy">
      <circle cx="8" cy="8" r="6" />
      <circle cx="8" cy="8" r="2.5" />
      <path d="M3.8 3.8l2.4 2.4M9.8 9.8l2.4 2.4M12.2 3.8L9.8 6.2M6.2 9.8l-2.4 2.4" />
    </Icon>
  );
}

export function SendIcon() {
  return (
    <Icon name="send">
      <path d="M14 2L7 9M14 2l-4.5 12-2.5-5-5-2.5z" />
    </Icon>
  );
}
