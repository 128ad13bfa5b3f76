// The findings list with 1,000 findings over 300 units against a plain list of the same 1,000
// items, rendered in the same engine in the same run: first render, and one filter change. The
// findings rows should stay within 3 times their plain row. Run: `npm run bench` in ui/.
import { act, type ReactElement } from "react";
import { createRoot } from "react-dom/client";
import { bench, describe } from "vitest";

import { findingFromIssue, type Finding } from "../src/client/finding";
import { currencyByFinding } from "../src/findings/currency";
import { FindingsList } from "../src/findings/FindingsList";
import { filterFindings } from "../src/model/findings";
import { defaultFindingFilters } from "../src/store/records";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const UNITS = 300;
const FINDINGS = 1000;
const severities = ["error", "warning", "info"] as const;
const units = Array.from({ length: UNITS }, (_, i) => ({ title: `Scene ${i + 1}`, content: `Scene ${i + 1} text with passage ${i} in it.` }));
const findings: Finding[] = Array.from({ length: FINDINGS }, (_, i) =>
  findingFromIssue(
    {
      rule_id: `r${i}`,
      rule_name: `Rule ${i % 17}`,
      rule_type: i % 2 ? "physical" : "timeline",
      message: `Finding ${i} says something about the passage.`,
      conflicting_text: `passage ${i % UNITS}`,
      start_position: 1,
      end_position: 9,
      verified: true,
    },
    severities[i % 3],
    `Scene ${(i % UNITS) + 1}`,
  ),
);
const currency = currencyByFinding(findings, units);
const warnings = filterFindings(findings, { ...defaultFindingFilters(), severity: "warning" }, false);

function PlainList({ items }: { items: readonly Finding[] }) {
  return (
    <ul>
      {items.map((f) => (
        <li key={f.id}>
          {f.severity} {f.message}
        </li>
      ))}
    </ul>
  );
}

function mounted(first: () => ReactElement, second?: () => ReactElement) {
  const host = document.createElement("div");
  document.body.append(host);
  const root = createRoot(host);
  act(() => root.render(first()));
  if (second) act(() => root.render(second()));
  act(() => root.unmount());
  host.remove();
}

const list = (items: readonly Finding[]) => () => <FindingsList findings={items} currency={currency} noun="manuscript" />;
const plain = (items: readonly Finding[]) => () => <PlainList items={items} />;

describe(`first render of ${FINDINGS} findings over ${UNITS} units`, () => {
  bench("plain list", () => mounted(plain(findings)));
  bench("findings list", () => mounted(list(findings)));
});

describe("first render and one filter change", () => {
  bench("plain list", () => mounted(plain(findings), plain(warnings)));
  bench("findings list", () => mounted(list(findings), list(warnings)));
});
