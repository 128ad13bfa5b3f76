// The interface's share of reading a manuscript against the native read, in one run: a 5,000-scene
// screenplay and a 3,000-document project, each read by the native harness and then turned into
// units by the adapter. The bridge's reading of the answer's JSON text is left out on both sides:
// the native time is that of the command with its answer written. The interface's share must not
// exceed the native read's time.
// Run in ui/ after building the harness: `npx tsx bench/adapterShare.ts` (QC_DEVTOOL to point
// elsewhere than ../build/companion-devtool).
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";

import { fdxProject, scrivenerProject, DEFAULT_SCOPE } from "../src/sync/sourceAdapter";
import { fdxScript, scrivenerBundle } from "../tests/sync/fixtures";

const devtool = process.env.QC_DEVTOOL ?? resolve(import.meta.dirname, "../../build/companion-devtool");
const work = mkdtempSync(join(tmpdir(), "qc-adapter-bench-"));
const REPEATS = 10;
const ROUNDS = 3;

// Wall time of one harness process that reads the manuscript `reads` times; the answer text of one read.
function harness(path: string, command: string, reads: number): { ms: number; answer: string } {
  const data = mkdtempSync(join(work, "data-"));
  const script = join(data, "script.txt");
  const lines = [`start_watching ${JSON.stringify({ path })}`, ...Array.from({ length: reads }, () => `${command} ${JSON.stringify({ path })}`)];
  writeFileSync(script, lines.join("\n") + "\n");
  const t0 = performance.now();
  const out = execFileSync(devtool, ["script", script], { env: { ...process.env, XDG_DATA_HOME: data }, maxBuffer: 1 << 30 }).toString("utf8");
  const ms = performance.now() - t0;
  const answers = out.split("\n").filter((l) => l.startsWith("ok ") || l.startsWith("err "));
  if (answers.some((l) => l.startsWith("err "))) throw new Error(answers.find((l) => l.startsWith("err ")));
  return { ms, answer: answers[answers.length - 1].slice(3) };
}

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// Native and interface timings alternate in rounds, so a busy machine weighs on both alike.
function measure(label: string, path: string, command: string, derive: (answer: unknown) => { unitContents: Map<string, string> }): boolean {
  const nativeSamples: number[] = [];
  const interfaceSamples: number[] = [];
  let units = 0;
  for (let round = 0; round < ROUNDS; round += 1) {
    const one = harness(path, command, 1);
    const many = harness(path, command, 1 + REPEATS);
    nativeSamples.push(Math.max(0, (many.ms - one.ms) / REPEATS));
    const answer: unknown = JSON.parse(one.answer);
    // Warmed up first, as the native code is compiled before it runs.
    if (round === 0) for (let i = 0; i < 5; i += 1) derive(answer);
    for (let i = 0; i < 5; i += 1) {
      const t0 = performance.now();
      units = derive(answer).unitContents.size;
      interfaceSamples.push(performance.now() - t0);
    }
  }
  const nativeMs = median(nativeSamples);
  const interfaceMs = median(interfaceSamples);
  const ratio = nativeMs > 0 ? interfaceMs / nativeMs : Infinity;
  console.log(`${label}: ${units} units; native read ${nativeMs.toFixed(1)} ms, interface share ${interfaceMs.toFixed(1)} ms (ratio ${ratio.toFixed(2)})`);
  return ratio <= 1;
}

try {
  const script = fdxScript(work, "Long", 5000);
  const bundle = scrivenerBundle(work, "Big", 3000);
  const ok = [
    measure("screenplay of 5,000 scenes", script, "parse_fdx_file", (a) => fdxProject(a as never)),
    measure("project of 3,000 documents", bundle, "parse_scrivener_project", (a) => scrivenerProject(a as never, DEFAULT_SCOPE)),
  ].every(Boolean);
  if (!ok) {
    console.error("the interface's share exceeds the native read");
    process.exitCode = 1;
  }
} finally {
  rmSync(work, { recursive: true, force: true });
}
