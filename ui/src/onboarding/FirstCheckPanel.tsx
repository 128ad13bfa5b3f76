// The first check of a newly indexed manuscript, run once per account and manuscript, and what
// it found, said with care: a check that could not look at everything is never an all-clear.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { useStore } from "zustand";

import { PendingIngestionError } from "../checks/runner";
import { useValidationController } from "../checks/controller";
import type { Finding } from "../client/finding";
import { Button } from "../components/Button";
import { noticeCodeForError, noticeDetailForError, noticeEntry } from "../notices/catalogue";
import { effectiveSourceSettings, manuscriptOf, validationStateOf } from "../store/appStore";
import { useFocusedIntegration } from "./integration";
import { useAppStoreApi } from "../store/context";

export const NOT_STARTED_AFTER_MS = 15_000;

const isNumber = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

export interface CoverageText {
  title: string | null;
  detail: string;
}

// What a finished first check says about the results it got (findings aside).
export function coverageText(results: unknown): CoverageText {
  const r = (results ?? {}) as Record<string, unknown>;
  const c = r.rules_checked;
  const u = r.rules_unexamined;
  const f = r.check_families_not_run;
  if (!isNumber(c) || (c <= 0 && isNumber(u) && u > 0)) {
    return { title: "Check finished in part", detail: "We could not confirm that every established fact was checked against this text, so this is not an all-clear." };
  }
  if (c <= 0) {
    return { title: "Still learning your story", detail: "Quenbrix has no established facts to check against yet, so this is not an all-clear. Check again after it finishes reading." };
  }
  const unexamined = isNumber(u) && u > 0;
  const notAllValid = r.is_valid === false && Array.isArray(r.errors) && r.errors.length === 0;
  if (unexamined || !Array.isArray(f) || f.length > 0 || notAllValid) {
    return {
      title: "Check finished in part",
      detail: unexamined
        ? `${u} established ${u === 1 ? "fact was" : "facts were"} not checked against this text, so this is not an all-clear.`
        : "We could not confirm that every kind of check ran against this text, so this is not an all-clear.",
    };
  }
  return { title: null, detail: `No issues found, ${c} rules checked` };
}

function FindingsSummary({ findings }: { findings: Finding[] }) {
  return (
    <>
      <p className="m-0 font-semibold">
        {findings.length} possible {findings.length === 1 ? "issue" : "issues"} found
      </p>
      <ul className="m-0 grid list-none gap-2 p-0">
        {findings.slice(0, 3).map((f) => (
          <li key={f.id} className="grid gap-1 text-sm">
            {f.message}
            {f.excerpt && f.excerptVerified ? <blockquote className="m-0 border-s-2 border-border ps-3 font-serif text-muted-foreground">{f.excerpt}</blockquote> : null}
          </li>
        ))}
      </ul>
    </>
  );
}

const PENDING_TEXTS = new Set([new PendingIngestionError("queued").message, new PendingIngestionError("pending_publish").message]);

export function FirstCheckPanel({ path }: { path: string }) {
  const store = useAppStoreApi();
  const context = useFocusedIntegration();
  const controller = useValidationController();
  const focused = useStore(store, (s) => s.focusedPath);
  const validation = useStore(store, (s) => manuscriptOf(s, path).validation);
  const frequency = useStore(store, (s) => effectiveSourceSettings(s, path).frequency);
  const [attempt, setAttempt] = useState(0);
  const [claimed, setClaimed] = useState<"pending" | "refused" | "started">("pending");
  const [late, setLate] = useState(false);
  const startedFor = useRef(-1);
  const run = controller.runValidation;

  useEffect(() => {
    if (!context) return;
    if (focused !== path) {
      store.getState().setFocusedPath(path);
      return;
    }
    if (startedFor.current === attempt) return;
    startedFor.current = attempt;
    if (!store.getState().claimFirstCheck(path)) {
      setClaimed("refused");
      return;
    }
    setClaimed("started");
    setLate(false);
    store.getState().setLastChangeDetectedAtFor(path, null);
    void run();
  }, [context, focused, path, store, attempt, run]);

  useEffect(() => {
    if (claimed !== "pending") return;
    const timer = setTimeout(() => setLate(true), NOT_STARTED_AFTER_MS);
    return () => clearTimeout(timer);
  }, [claimed, attempt]);

  const state = validation ? validationStateOf(store.getState(), path) : null;
  const status = state?.status ?? "idle";
  let body: ReactNode;
  if (claimed === "refused") {
    body = <p>Your first check already ran for this manuscript. Open Quenbrix to see it or check again.</p>;
  } else if (claimed === "pending" && late) {
    body = (
      <>
        <p className="m-0 font-semibold">The check hasn't started</p>
        <p>Quenbrix couldn't start checking just yet. Your manuscript is saved.</p>
        <Button
          variant="outline"
          size="sm"
          className="justify-self-start"
          onClick={() => {
            startedFor.current = -1;
            setLate(false);
            setAttempt((n) => n + 1);
          }}
        >
          Check now
        </Button>
      </>
    );
  } else if (status === "error") {
    const error = controller.path === path ? controller.error : null;
    const pending = error instanceof PendingIngestionError || PENDING_TEXTS.has(state?.error ?? "");
    if (pending) {
      body = (
        <>
          <p className="m-0 font-semibold">Still learning your story</p>
          <p>Quenbrix hasn't finished reading your manuscript, so it has nothing to check against yet. Run a check once it finishes.</p>
        </>
      );
    } else {
      const cause = error ?? new Error(state?.error ?? "");
      const code = noticeCodeForError(cause) ?? "app_error";
      body = (
        <>
          <p className="m-0 font-semibold">{noticeEntry(code)?.title}</p>
          <p>{noticeDetailForError(code, cause)}</p>
          <p>Your manuscript is saved. Open Quenbrix and check again when you're ready.</p>
        </>
      );
    }
  } else if (status === "complete") {
    const findings = controller.path === path ? controller.findings : [];
    if (findings.length > 0) {
      body = <FindingsSummary findings={findings} />;
    } else {
      const text = coverageText(state?.lastRunResults ?? state?.results);
      body = (
        <>
          {text.title ? <p className="m-0 font-semibold">{text.title}</p> : null}
          <p>{text.detail}</p>
        </>
      );
    }
  } else {
    body = <p>Checking your manuscript…</p>;
  }
  const checking = status === "validating" || status === "pending_ingestion";
  return (
    <section className="grid min-w-0 gap-2 rounded-lg border border-border bg-card p-4 text-sm" aria-live="polite" data-first-check={claimed}>
      {body}
      {checking ? null : (
        <p className="m-0 text-xs text-muted-foreground">
          {frequency === "manual"
            ? "This first check is part of setup. After this, Quenbrix checks when you choose Check now."
            : "This first check is part of setup. After this, Quenbrix checks after you save."}
        </p>
      )}
    </section>
  );
}
