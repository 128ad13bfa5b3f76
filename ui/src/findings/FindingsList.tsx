// The findings of a check as the writer reads them: the summary, the filters, the list grouped by
// chapter or scene and paged, and the issue cards with their passage, evidence and verdicts.
import { useMemo, useState, type ReactNode } from "react";

import { captureEvent } from "../analytics/capture";
import type { Finding } from "../client/finding";
import { Badge } from "../components/Badge";
import { Button, TEXT_LINK } from "../components/Button";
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
import { asScriptShows, sceneTitleShown } from "../model/screenplay";
import { cutQuote, findingCurrency, type Currency, type CurrencyUnit } from "./currency";
import { SEVERITY_ORDER, SeverityBadge, severityCountText, severityInfo } from "./severity";
import { Icon } from "../components/icons";
import { Select } from "../components/Select";

export type Noun = "manuscript" | "script";

const CARD_LIST = "m-0 grid list-none gap-2 p-0";
const NOTE = "m-0 text-sm text-muted-foreground italic";
const ROW_TOGGLE = "flex w-full min-w-0 cursor-pointer items-center gap-1.5 rounded-md border-0 bg-transparent px-1 py-1 text-start text-sm hover:bg-accent";
export type Classify = (finding: Finding, classification: string, extra?: { beliefStatus?: string }) => void;

export const UNIT_GROUPS_PER_PAGE = 5;
export const FINDINGS_PER_PAGE = 50;
const MESSAGE_LIMIT = 120;
const EXCERPT_LIMIT = 240;

export function SummaryLine({ result, findings }: { result: { rules_checked?: unknown } | null; findings: readonly Finding[] }) {
  const counts = countBySeverity(findings);
  const rules = result?.rules_checked;
  return (
    <div className="flex flex-wrap items-center gap-2 text-sm">
      {SEVERITY_ORDER.filter((s) => (counts.get(s) ?? 0) > 0).map((s) => (
        <Badge key={s} data-summary={s} variant={s === "info" ? "secondary" : severityInfo(s)!.tone}>
          {severityCountText(s, counts.get(s) ?? 0)}
        </Badge>
      ))}
      <span className="text-muted-foreground">{typeof rules === "number" ? `${rules} rules checked` : "Rules checked: unknown"}</span>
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
  const severityChoices: [string, string, number][] = [["all", "All", findings.length], ...SEVERITY_ORDER.map((s): [string, string, number] => [s, severityInfo(s)!.label, counts.get(s) ?? 0])];
  const unitLabel = unitChoiceLabel(platform);
  return (
    <div className="flex min-w-0 flex-wrap items-center gap-2 rounded-lg bg-muted p-2 text-sm">
      <div role="group" aria-label="Filter by severity" className="flex flex-wrap gap-1">
        {severityChoices.map(([value, label, n]) => (
          <Button key={value} size="sm" variant={filters.severity === value ? "default" : "outline"} aria-pressed={filters.severity === value} onClick={() => onChange({ severity: value })}>
            {`${label} (${n})`}
          </Button>
        ))}
      </div>
      <label className="flex min-w-0 items-center gap-1.5">
        Type{" "}
        <Select className="max-w-48" value={filters.type} onChange={(e) => onChange({ type: e.target.value })}>
          <option value="all">All</option>
          {types.map((t) => (
            <option key={t} value={t}>
              {t}
            </option>
          ))}
        </Select>
      </label>
      <label className="flex min-w-0 items-center gap-1.5">
        {unitLabel}{" "}
        <Select className="max-w-48" value={filters.unit} onChange={(e) => onChange({ unit: e.target.value })}>
          <option value="all">All</option>
          {units.map((u) => (
            <option key={u.key} value={u.key}>
              {sceneTitleShown(u.label, platform === "final_draft")}
            </option>
          ))}
        </Select>
      </label>
      {stale ? (
        <div role="group" aria-label="Filter by freshness" className="flex flex-wrap gap-1">
          {(
            [
              ["all", "All"],
              ["current", "Up to date"],
              ["stale", "Out of date"],
            ] as const
          ).map(([value, label]) => (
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
      <p className="m-0 flex items-center gap-1 text-sm text-muted-foreground" role="status">
        <Icon name="check" />
        No issues match the selected filters.
      </p>
    );
  }
  const page = entries.slice(0, visible);
  return (
    <div className="grid min-w-0 gap-3">
      {page.map((e, i) => (
        <div key={e.group.key} className={e.parent ? "qb-unit-group qb-unit-group--indented grid gap-2 ps-3" : "qb-unit-group grid gap-2"}>
          {e.parent && (e.firstOfParent || i === 0) ? <h3 className="qb-unit-parent m-0 -ms-3 text-sm font-semibold text-muted-foreground">{e.parent}</h3> : null}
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
  const label = script ? sceneLabel(sceneTitleShown(group.label, true), sceneNumbers?.get(group.key)) : group.label;
  const page = group.findings.slice(0, visible);
  const card = (item: { id: string }) => {
    const f = item as Finding;
    return (
      <li key={f.id} className="min-w-0">
        <IssueCard
          finding={f}
          actions={rest.renderActions?.(f)}
          onClassify={rest.onClassify}
          projectId={rest.projectId}
          currency={rest.currency.get(f.id) ?? "unknown"}
          noun={noun}
          paragraphRole={roles?.get(f.id)}
        />
      </li>
    );
  };
  return (
    <section className="grid min-w-0 gap-2">
      <button type="button" className={`qb-unit-group__header ${ROW_TOGGLE} font-medium`} aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        <Icon name="chevron" size={14} className={open ? "rotate-90" : undefined} /> <span className="min-w-0 truncate">{label}</span>{" "}
        <span className="ms-auto rounded-full bg-muted px-2 text-xs text-muted-foreground tabular-nums">{group.findings.length}</span>
      </button>
      {open ? (
        <>
          {script && roles ? (
            groupFindingsByRole(page, roles).map((rg) => (
              <div key={rg.key} className="grid gap-1">
                {rg.label ? <h4 className="m-0 text-xs font-semibold tracking-wide text-muted-foreground uppercase">{rg.label}</h4> : null}
                <ul className={CARD_LIST}>{rg.findings.map(card)}</ul>
              </div>
            ))
          ) : (
            <ul className={CARD_LIST}>{page.map(card)}</ul>
          )}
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
  // The script paragraph's role the excerpt was found in, when known.
  paragraphRole?: string;
}

export function IssueCard({ finding, actions, onClassify, projectId, currency, noun, paragraphRole }: IssueCardProps) {
  const unit = finding.sourceUnit ? sceneTitleShown(finding.sourceUnit, noun === "script") : null;
  const [open, setOpen] = useState(false);
  const toggle = () => {
    if (!open) captureEvent("companion.issue_viewed", { finding_id: finding.id, severity: finding.severity });
    setOpen(!open);
  };
  return (
    <article className="qb-issue-card min-w-0 rounded-lg border border-border bg-card" data-finding-id={finding.id}>
      <button
        type="button"
        className="qb-issue-card__header grid w-full cursor-pointer gap-1 rounded-lg border-0 bg-transparent p-3 text-start text-sm focus-visible:outline-offset-[-3px]"
        aria-expanded={open}
        onClick={toggle}
      >
        <span className="flex min-w-0 flex-wrap items-center gap-2">
          <SeverityBadge severity={finding.severity} /> <span className="qb-issue-card__rule min-w-0 truncate text-xs text-muted-foreground">{finding.canonContext.ruleName}</span>{" "}
          <Icon name="chevron" size={14} className={open ? "ms-auto rotate-90 text-muted-foreground" : "ms-auto text-muted-foreground"} />
        </span>
        <span className="qb-issue-card__message break-words">{graphemeCut(finding.message, MESSAGE_LIMIT)}</span>
        {unit ? (
          <span className="flex min-w-0 items-center gap-1 text-xs text-muted-foreground">
            <Icon name="document" size={12} />
            <span className="truncate">{unit}</span>
          </span>
        ) : null}
      </button>
      {open ? (
        <div className="grid gap-3 border-t border-border p-3 text-sm">
          <p className="m-0 break-words">{finding.message}</p>
          <ExcerptView finding={finding} currency={currency} noun={noun} paragraphRole={paragraphRole} />
          {finding.canonEvidence ? <CanonEvidenceBlock evidence={finding.canonEvidence} projectId={projectId} /> : null}
          {unit ? (
            <p className="m-0 text-xs text-muted-foreground" data-source-unit>
              <span className="sr-only">Source unit </span>
              {unit}
            </p>
          ) : null}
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

function ExcerptView({ finding, currency, noun, paragraphRole }: { finding: Finding; currency: Currency; noun: Noun; paragraphRole?: string }) {
  if (!finding.excerpt) return null;
  if (!finding.excerptVerified) return <p className={NOTE}>Excerpt not verified against the manuscript</p>;
  if (currency !== "current") {
    const t = currencyText(currency, noun);
    return t ? <p className={NOTE}>{t}</p> : null;
  }
  return (
    <blockquote data-excerpt="" className="m-0 border-s-2 border-primary/50 ps-3 font-serif whitespace-pre-wrap break-words">
      <ExpandableText text={noun === "script" ? asScriptShows(finding.excerpt, paragraphRole) : finding.excerpt} limit={EXCERPT_LIMIT} expandLabel="Show the full excerpt" />
    </blockquote>
  );
}

function ClassifyButtons({ finding, onClassify, projectId }: { finding: Finding; onClassify: Classify; projectId?: string | null }) {
  const ruleLink = projectId ? `${WEB_APP_BASE.replace(/\/$/, "")}/projects/${encodeURIComponent(projectId)}/rules/${encodeURIComponent(finding.canonContext.ruleId)}` : null;
  return (
    <div role="group" aria-label="Classify this finding" className="flex flex-wrap items-center gap-2">
      <p className="m-0 w-full text-xs font-semibold text-muted-foreground">Is this right?</p>
      <Button size="sm" variant="outline" onClick={() => onClassify(finding, "false_positive")}>
        Not a real issue
      </Button>
      <Button size="sm" variant="outline" onClick={() => onClassify(finding, "intentional")}>
        Intentional (narrative choice)
      </Button>
      {finding.povCharacterId ? (
        <>
          <span className="text-muted-foreground">The character believes it's</span>
          <Button size="sm" variant="outline" aria-label="Record belief: the character believes it's true" onClick={() => onClassify(finding, "belief", { beliefStatus: "believes_true" })}>
            True
          </Button>
          <Button size="sm" variant="outline" aria-label="Record belief: the character believes it's false" onClick={() => onClassify(finding, "belief", { beliefStatus: "believes_false" })}>
            False
          </Button>
          <Button size="sm" variant="outline" onClick={() => onClassify(finding, "canon_update")}>
            Loremark changed (retcon)
          </Button>
        </>
      ) : ruleLink ? (
        <Button size="sm" variant="link" onClick={() => openExternal(ruleLink)}>
          Record a belief or update Loremark in the app
        </Button>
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
  const action = link ? (
    <Button size="sm" variant="link" onClick={() => openExternal(link)}>
      {linkLabel}
    </Button>
  ) : null;
  if (verified) {
    return (
      <QuoteBlock
        quote={verified.quote}
        source={
          <span className="inline-flex items-center gap-1">
            <Icon name="book" size={12} />
            {label}
          </span>
        }
        action={action}
        note={note}
      />
    );
  }
  return (
    <div className="text-muted-foreground">
      {label}
      {action ? <> {action}</> : null}
    </div>
  );
}

export function QuoteBlock({ quote, source, action, note }: { quote: string; source?: ReactNode; action?: ReactNode; note?: ReactNode }) {
  const [full, setFull] = useState(false);
  const cut = cutQuote(quote);
  return (
    <figure className="m-0 grid gap-1 rounded-md bg-paper p-3">
      <blockquote className="m-0 font-serif break-words">
        {"\u201C"}
        {cut.cut && !full ? (
          <>
            {cut.text}
            <span className="sr-only"> (quote continues)</span>
          </>
        ) : (
          quote
        )}
        {"\u201D"}
      </blockquote>
      {cut.cut ? (
        <button type="button" className={`${TEXT_LINK} justify-self-start text-primary`} aria-expanded={full} onClick={() => setFull((f) => !f)}>
          {full ? "Show less" : "Show full quote"}
        </button>
      ) : null}
      <figcaption className="text-xs text-muted-foreground">
        {source}
        {action ? <> {action}</> : null}
      </figcaption>
      {note ? <p className="m-0 text-xs text-muted-foreground">{note}</p> : null}
    </figure>
  );
}

export function CopyQuoteButton({
  finding,
  units,
  currency,
  clipboard = () => navigator.clipboard,
}: {
  finding: Finding;
  units: readonly CurrencyUnit[] | null;
  currency: Currency;
  clipboard?: () => Pick<Clipboard, "writeText">;
}) {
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
    <span className="inline-flex flex-wrap items-center gap-2">
      <Button size="sm" variant="outline" onClick={() => void copy()}>
        Copy quote
      </Button>
      {message ? <span role="status">{message}</span> : null}
    </span>
  );
}
