// The findings of a check as the writer reads them: the summary, the filters, the list grouped by
// chapter or scene and paged, and the issue cards with their passage, evidence and verdicts.
import { useMemo, useState, type ReactNode } from "react";

import { captureEvent } from "../analytics/capture";
import type { Finding } from "../client/finding";
import { Badge } from "../components/Badge";
import { Button } from "../components/Button";
import { showMoreLabel } from "../components/PagedList";
import { ExpandableText } from "../components/ExpandableText";
import { graphemeCut } from "../components/text";
import { WEB_APP_BASE } from "../config/services";
import {
  findingRuleTypes,
  findingUnitOptions,
  groupFindingsByRole,
  groupUnitGroupsByParent,
  groupFindingsByUnit,
  sceneLabel,
  unitChoiceLabel,
  type FindingFilters,
  type ParentGroup,
  type UnitGroup,
} from "../model/findings";
import type { Platform } from "../model/ids";
import { documentLink, openExternal, quoteSpan } from "../model/links";
import { cutQuote, findingCurrency, type Currency, type CurrencyUnit } from "./currency";
import { SEVERITY_ORDER, SeverityBadge, severityCountText, severityInfo } from "./severity";

export type Noun = "manuscript" | "script";
export type Classify = (finding: Finding, classification: string, extra?: { beliefStatus?: string }) => void;

export const UNIT_GROUPS_PER_PAGE = 5;
export const FINDINGS_PER_PAGE = 50;
const MESSAGE_LIMIT = 120;
const EXCERPT_LIMIT = 240;

export function SummaryLine({ result, findings }: { result: { rules_checked?: unknown } | null; findings: readonly Finding[] }) {
  const counts = countBySeverity(findings);
  const rules = result?.rules_checked;
  return (
    <div className="qb-findings-summary">
      {SEVERITY_ORDER.filter((s) => (counts.get(s) ?? 0) > 0).map((s) => (
        <Badge key={s} data-summary={s} variant={s === "info" ? "secondary" : severityInfo(s)!.tone}>
          {severityCountText(s, counts.get(s) ?? 0)}
        </Badge>
      ))}
      <span className="qb-findings-summary__rules">{typeof rules === "number" ? `${rules} rules checked` : "Rules checked: unknown"}</span>
    </div>
  );
}

function countBySeverity(findings: readonly Finding[]): Map<string, number> {
  const counts = new Map<string, number>();
  for (const f of findings) counts.set(f.severity, (counts.get(f.severity) ?? 0) + 1);
  return counts;
}

export interface FilterBarProps {
  filters: FindingFilters;
  onChange: (patch: Partial<FindingFilters>) => void;
  findings: readonly Finding[];
  platform: Platform | string;
  stale: boolean;
}

export function FilterBar({ filters, onChange, findings, platform, stale }: FilterBarProps) {
  const counts = countBySeverity(findings);
  const types = useMemo(() => findingRuleTypes(findings), [findings]);
  const units = useMemo(() => findingUnitOptions(findings), [findings]);
  const severityChoices: [string, string, number][] = [
    ["all", "All", findings.length],
    ...SEVERITY_ORDER.map((s): [string, string, number] => [s, severityInfo(s)!.label, counts.get(s) ?? 0]),
  ];
  const unitLabel = unitChoiceLabel(platform);
  return (
    <div className="qb-filter-bar">
      <div role="group" aria-label="Filter by severity">
        {severityChoices.map(([value, label, n]) => (
          <Button key={value} size="sm" variant={filters.severity === value ? "default" : "outline"} aria-pressed={filters.severity === value} onClick={() => onChange({ severity: value })}>
            {`${label} (${n})`}
          </Button>
        ))}
      </div>
      <label>
        Type{" "}
        <select value={filters.type} onChange={(e) => onChange({ type: e.target.value })}>
          <option value="all">All</option>
          {types.map((t) => <option key={t} value={t}>{t}</option>)}
        </select>
      </label>
      <label>
        {unitLabel}{" "}
        <select value={filters.unit} onChange={(e) => onChange({ unit: e.target.value })}>
          <option value="all">All</option>
          {units.map((u) => <option key={u.key} value={u.key}>{u.label}</option>)}
        </select>
      </label>
      {stale ? (
        <div role="group" aria-label="Filter by freshness">
          {([["all", "All"], ["current", "Up to date"], ["stale", "Out of date"]] as const).map(([value, label]) => (
            <Button key={value} size="sm" variant={filters.freshness === value ? "default" : "outline"} aria-pressed={filters.freshness === value} onClick={() => onChange({ freshness: value })}>
              {label}
            </Button>
          ))}
        </div>
      ) : null}
    </div>
  );
}

export interface FindingsListProps {
  findings: readonly Finding[];
  renderActions?: (finding: Finding) => ReactNode;
  onClassify?: Classify;
  projectId?: string | null;
  sceneNumbers?: Map<string, string | undefined>;
  roles?: Map<string, string | undefined>;
  currency: Map<string, Currency>;
  noun: Noun;
  unitParents?: Map<string, string | undefined>;
}

interface PageEntry {
  group: UnitGroup;
  parent: string | null;
  firstOfParent: boolean;
}

function flatten(parents: ParentGroup[]): PageEntry[] {
  return parents.flatMap((p) => p.groups.map((group, i) => ({ group, parent: p.label, firstOfParent: i === 0 })));
}

// A page count that starts over whenever its list is a new one.
function usePage<T>(items: readonly T[], size: number): [number, () => void] {
  const [page, setPage] = useState({ items, count: size });
  if (page.items !== items) setPage({ items, count: size });
  const count = page.items === items ? page.count : size;
  return [Math.min(count, items.length), () => setPage({ items, count: count + size })];
}

export function FindingsList(props: FindingsListProps) {
  const { findings, unitParents } = props;
  const entries = useMemo(
    () => (unitParents ? flatten(groupUnitGroupsByParent(findings, unitParents)) : groupFindingsByUnit(findings).map((group) => ({ group, parent: null, firstOfParent: false }))),
    [findings, unitParents],
  );
  const [visible, more] = usePage(entries, UNIT_GROUPS_PER_PAGE);
  if (findings.length === 0) {
    return (
      <p className="qb-findings-empty" role="status">
        <span aria-hidden="true">{"\u2713"} </span>No issues match the selected filters.
      </p>
    );
  }
  const page = entries.slice(0, visible);
  return (
    <div className="qb-findings-list">
      {page.map((e, i) => (
        <div key={e.group.key} className={e.parent ? "qb-unit-group qb-unit-group--indented" : "qb-unit-group"}>
          {e.parent && (e.firstOfParent || i === 0) ? <h3 className="qb-unit-parent">{e.parent}</h3> : null}
          <UnitGroupView group={e.group} {...props} />
        </div>
      ))}
      {visible < entries.length ? (
        <Button variant="outline" size="sm" onClick={more}>
          {showMoreLabel(visible, entries.length, "scene groups")}
        </Button>
      ) : null}
    </div>
  );
}

function UnitGroupView({ group, sceneNumbers, roles, noun, ...rest }: FindingsListProps & { group: UnitGroup }) {
  const [open, setOpen] = useState(true);
  const [visible, more] = usePage(group.findings, FINDINGS_PER_PAGE);
  const script = noun === "script";
  const label = script ? sceneLabel(group.label, sceneNumbers?.get(group.key)) : group.label;
  const page = group.findings.slice(0, visible);
  const card = (item: { id: string }) => {
    const f = item as Finding;
    return (
    <li key={f.id}>
      <IssueCard finding={f} actions={rest.renderActions?.(f)} onClassify={rest.onClassify} projectId={rest.projectId} currency={rest.currency.get(f.id) ?? "unknown"} noun={noun} />
    </li>
    );
  };
  return (
    <section className="qb-unit-group__body">
      <button type="button" className="qb-unit-group__header" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        <span aria-hidden="true">{open ? "\u25BE" : "\u25B8"}</span> {label} <span className="qb-unit-group__count">{group.findings.length}</span>
      </button>
      {open ? (
        <>
          {script && roles
            ? groupFindingsByRole(page, roles).map((rg) => (
                <div key={rg.key} className="qb-role-group">
                  {rg.label ? <h4>{rg.label}</h4> : null}
                  <ul>{rg.findings.map(card)}</ul>
                </div>
              ))
            : <ul>{page.map(card)}</ul>}
          {visible < group.findings.length ? (
            <Button variant="outline" size="sm" onClick={more}>
              {showMoreLabel(visible, group.findings.length, "findings")}
            </Button>
          ) : null}
        </>
      ) : null}
    </section>
  );
}

export interface IssueCardProps {
  finding: Finding;
  actions?: ReactNode;
  onClassify?: Classify;
  projectId?: string | null;
  currency: Currency;
  noun: Noun;
}

export function IssueCard({ finding, actions, onClassify, projectId, currency, noun }: IssueCardProps) {
  const [open, setOpen] = useState(false);
  const toggle = () => {
    if (!open) captureEvent("companion.issue_viewed", { finding_id: finding.id, severity: finding.severity });
    setOpen(!open);
  };
  return (
    <article className="qb-issue-card" data-finding-id={finding.id}>
      <button type="button" className="qb-issue-card__header" aria-expanded={open} onClick={toggle}>
        <span aria-hidden="true" className={open ? "qb-chevron qb-chevron--open" : "qb-chevron"}>{"\u25B8"}</span>{" "}
        <SeverityBadge severity={finding.severity} /> <span className="qb-issue-card__rule">{finding.canonContext.ruleName}</span>{" "}
        <span className="qb-issue-card__message">{graphemeCut(finding.message, MESSAGE_LIMIT)}</span>
        {finding.sourceUnit ? <span className="qb-issue-card__unit"><span aria-hidden="true">{"\u{1F4C4}"} </span>{finding.sourceUnit}</span> : null}
      </button>
      {open ? (
        <div className="qb-issue-card__body">
          <p>{finding.message}</p>
          <ExcerptView finding={finding} currency={currency} noun={noun} />
          {finding.canonEvidence ? <CanonEvidenceBlock evidence={finding.canonEvidence} projectId={projectId} /> : null}
          {finding.sourceUnit ? <p className="qb-issue-card__source"><span className="sr-only">Source unit </span>{finding.sourceUnit}</p> : null}
          {actions}
          {onClassify ? <ClassifyButtons finding={finding} onClassify={onClassify} projectId={projectId} /> : null}
        </div>
      ) : null}
    </article>
  );
}

export function currencyText(currency: Currency, noun: Noun): string | null {
  if (currency === "changed") return `This part of your ${noun} has changed since this check. Check again.`;
  if (currency === "unknown") return `We can't match this to one place in your ${noun} right now.`;
  return null;
}

function ExcerptView({ finding, currency, noun }: { finding: Finding; currency: Currency; noun: Noun }) {
  if (!finding.excerpt) return null;
  if (!finding.excerptVerified) return <p className="qb-excerpt-note">Excerpt not verified against the manuscript</p>;
  if (currency !== "current") {
    const t = currencyText(currency, noun);
    return t ? <p className="qb-excerpt-note">{t}</p> : null;
  }
  return (
    <pre className="qb-excerpt">
      <ExpandableText text={finding.excerpt} limit={EXCERPT_LIMIT} expandLabel="Show the full excerpt" />
    </pre>
  );
}

function ClassifyButtons({ finding, onClassify, projectId }: { finding: Finding; onClassify: Classify; projectId?: string | null }) {
  const ruleLink = projectId
    ? `${WEB_APP_BASE.replace(/\/$/, "")}/projects/${encodeURIComponent(projectId)}/rules/${encodeURIComponent(finding.canonContext.ruleId)}`
    : null;
  return (
    <div role="group" aria-label="Classify this finding" className="qb-classify">
      <p className="qb-classify__title">Is this right?</p>
      <Button size="sm" variant="outline" onClick={() => onClassify(finding, "false_positive")}>Not a real issue</Button>
      <Button size="sm" variant="outline" onClick={() => onClassify(finding, "intentional")}>Intentional (narrative choice)</Button>
      {finding.povCharacterId ? (
        <>
          <span>The character believes it's</span>
          <Button size="sm" variant="outline" aria-label="Record belief: the character believes it's true" onClick={() => onClassify(finding, "belief", { beliefStatus: "believes_true" })}>True</Button>
          <Button size="sm" variant="outline" aria-label="Record belief: the character believes it's false" onClick={() => onClassify(finding, "belief", { beliefStatus: "believes_false" })}>False</Button>
          <Button size="sm" variant="outline" onClick={() => onClassify(finding, "canon_update")}>Loremark changed (retcon)</Button>
        </>
      ) : ruleLink ? (
        <Button size="sm" variant="link" onClick={() => openExternal(ruleLink)}>Record a belief or update Loremark in the app</Button>
      ) : null}
    </div>
  );
}

export function CanonEvidenceBlock({ evidence, projectId }: { evidence: NonNullable<Finding["canonEvidence"]>; projectId?: string | null }) {
  const verified = quoteSpan(evidence);
  const docName = typeof evidence.document_name === "string" ? evidence.document_name : null;
  if (!(typeof evidence.quote === "string" && evidence.quote !== "") && !evidence.document_id && !docName) return null;
  const link = documentLink(WEB_APP_BASE, projectId, evidence.document_id, verified?.span);
  const label = verified ? (evidence.entity_name ? `Established in your Loremark for ${evidence.entity_name}` : "Established in your Loremark") : docName;
  const linkLabel = verified ? (docName ?? "View") : "View";
  const n = verified ? (evidence.supporting_rule_ids?.length ?? 0) : 0;
  const note = n > 0 ? `+${n} more ${n === 1 ? "rule" : "rules"} agree` : null;
  if (!label && !link && !verified) return null;
  const action = link ? <Button size="sm" variant="link" onClick={() => openExternal(link)}>{linkLabel}</Button> : null;
  if (verified) {
    return <QuoteBlock quote={verified.quote} source={<span><span aria-hidden="true">{"\u{1F4D6}"} </span>{label}</span>} action={action} note={note} />;
  }
  return <div className="qb-evidence-line">{label}{action ? <> {action}</> : null}</div>;
}

export function QuoteBlock({ quote, source, action, note }: { quote: string; source?: ReactNode; action?: ReactNode; note?: ReactNode }) {
  const [full, setFull] = useState(false);
  const cut = cutQuote(quote);
  return (
    <figure className="qb-quote">
      <blockquote className="qb-quote__text">
        {"\u201C"}{cut.cut && !full ? <>{cut.text}<span className="sr-only"> (quote continues)</span></> : quote}{"\u201D"}
      </blockquote>
      {cut.cut ? <button type="button" aria-expanded={full} onClick={() => setFull((f) => !f)}>{full ? "Show less" : "Show full quote"}</button> : null}
      <figcaption>{source}{action ? <> {action}</> : null}</figcaption>
      {note ? <p className="qb-quote__note">{note}</p> : null}
    </figure>
  );
}

export function CopyQuoteButton({ finding, units, currency, clipboard = () => navigator.clipboard }: { finding: Finding; units: readonly CurrencyUnit[] | null; currency: Currency; clipboard?: () => Pick<Clipboard, "writeText"> }) {
  const [message, setMessage] = useState<string | null>(null);
  if (currency !== "current" || !finding.excerptVerified || !finding.excerpt) return null;
  const copy = async () => {
    if (findingCurrency(finding, units) !== "current") {
      setMessage("This passage has changed since it was checked.");
      return;
    }
    try {
      await clipboard().writeText(finding.excerpt as string);
      setMessage("Quote copied.");
    } catch {
      setMessage("Couldn't copy. Select the passage above and copy it manually.");
    }
  };
  return (
    <span className="qb-copy-quote">
      <Button size="sm" variant="outline" onClick={() => void copy()}>Copy quote</Button>
      {message ? <span role="status">{message}</span> : null}
    </span>
  );
}
