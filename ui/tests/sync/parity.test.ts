// @vitest-environment node
// The ids, hashes and scope decisions the interface derives must be the native reader's byte for
// byte. The native answers are made in the same run by the project's headless harness (built at
// ../build/companion-devtool, or QC_DEVTOOL): its parse answer goes through the adapter, and the
// result is held against the units the native sync lists for the same manuscript and scope.
import { copyFileSync, existsSync, mkdtempSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { afterAll, describe, expect, it } from "vitest";

import { contentDigest } from "../../src/sync/digest";
import { fdxProject, scrivenerProject, type SourceScope } from "../../src/sync/sourceAdapter";
import { fdxScript, runHarness, scrivenerBundle } from "./fixtures";

const devtool = process.env.QC_DEVTOOL ?? resolve(__dirname, "../../../build/companion-devtool");
const corpus = resolve(__dirname, "../../../../shared/corpus");
const work = mkdtempSync(join(tmpdir(), "qc-parity-"));
afterAll(() => rmSync(work, { recursive: true, force: true }));

interface SyncAnswer {
  changed_units: { external_id: string; content_hash: string }[];
  unreadable_units?: { external_id: string }[];
}

function nativeRun(path: string, parseCommand: string, scope: SourceScope) {
  const answers = runHarness(devtool, work, [
    ["start_watching", { path }],
    [parseCommand, { path }],
    ["sync_to_quenbrix", { projectPath: path, apiUrl: "https://example.invalid", sourceScope: scope, transitionEpoch: 0 }],
  ]);
  for (const a of answers) if (a.err !== undefined) throw new Error(`${path}: ${a.err}`);
  const sync = answers[2].ok as SyncAnswer;
  return { parse: answers[1].ok, hashes: Object.fromEntries(sync.changed_units.map((u) => [u.external_id, u.content_hash])) };
}

const digests = (contents: ReadonlyMap<string, string>) => Object.fromEntries([...contents].map(([id, text]) => [id, contentDigest(text)]));

const SCOPES: [string, SourceScope][] = [
  ["the default scope", { includeResearch: false, includeNonCompile: false, excludedUnitIds: [] }],
  ["research included", { includeResearch: true, includeNonCompile: false, excludedUnitIds: [] }],
  ["non-compile items included", { includeResearch: false, includeNonCompile: true, excludedUnitIds: [] }],
  ["an excluded folder and chapter", { includeResearch: false, includeNonCompile: false, excludedUnitIds: ["F10-0000-4000-8000-000000000000", "C3-0000-4000-8000-000000000003"] }],
];

// Said in the run's output, not only counted: without them the parity stands on generated files only.
if (!existsSync(devtool)) console.info(`parity with the native readers: skipped, no native harness at ${devtool} (scripts/build makes it)`);
const fdxCorpus = join(corpus, "fdx");
if (!existsSync(fdxCorpus)) console.info(`parity: the Final Draft files of the shared corpus skip, no shared corpus at ${fdxCorpus}`);

describe.skipIf(!existsSync(devtool))("parity with the native readers", () => {
  const bundle = scrivenerBundle(work, "Parity", 24);

  it.each(SCOPES)("Scrivener units, hashes and scope under %s", (_name, scope) => {
    const run = nativeRun(bundle, "parse_scrivener_project", scope);
    const derived = scrivenerProject(run.parse as never, scope);
    expect(digests(derived.unitContents)).toEqual(run.hashes);
    expect(Object.keys(run.hashes).length).toBeGreaterThan(10);
  });

  const scripts: string[] = [fdxScript(work, "Generated", 40)];
  if (existsSync(fdxCorpus)) {
    for (const f of readdirSync(fdxCorpus).filter((n) => n.endsWith(".fdx") && !n.startsWith("screenplayparsers"))) {
      const copy = join(work, f);
      copyFileSync(join(fdxCorpus, f), copy);
      scripts.push(copy);
    }
  }
  it.skipIf(existsSync(fdxCorpus))(`Final Draft files of the shared corpus (none at ${fdxCorpus})`, () => {});

  it.each(scripts)("Final Draft scene ids and hashes of %s", (path) => {
    const scope = SCOPES[0][1];
    const run = nativeRun(path, "parse_fdx_file", scope);
    const derived = fdxProject(run.parse as never);
    expect(digests(derived.unitContents)).toEqual(run.hashes);
  });

  it("an excluded scene is left out on both sides", () => {
    const path = scripts[0];
    const all = fdxProject(nativeRun(path, "parse_fdx_file", SCOPES[0][1]).parse as never);
    const excluded = [...all.unitContents.keys()].slice(1, 3);
    const scope = { includeResearch: false, includeNonCompile: false, excludedUnitIds: excluded };
    const run = nativeRun(path, "parse_fdx_file", scope);
    expect(digests(fdxProject(run.parse as never, new Set(excluded)).unitContents)).toEqual(run.hashes);
  });
});
