// The interface's share of reading a manuscript against the native read, in one run: a 5,000-scene
// screenplay and a 3,000-document project, each read by the native harness and then turned into
// units by the adapter. The bridge's reading of the answer's JSON text is left out on both sides:
// the native time is that of the command with its answer written, timed by the harness itself
// around each call, so process start and end weigh on neither side. The interface's share must not
// exceed the native read's time.
// Run in ui/ after building the harness: `npx tsx bench/adapterShare.ts` (QC_DEVTOOL to point
// elsewhere than ../build/companion-devtool).
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { setFlagsFromString } from "node:v8";
import { runInNewContext } from "node:vm";

import { fdxProject, scrivenerProject, DEFAULT_SCOPE } from "../src/sync/sourceAdapter";
import { fdxScript, scrivenerBundle } from "../tests/sync/fixtures";

const devtool = process.env.QC_DEVTOOL ?? resolve(import.meta.dirname, "../../build/companion-devtool");
const work = mkdtempSync(join(tmpdir(), "qc-adapter-bench-"));
const WARM_UP = 2;
const INTERFACE_WARM_UP = 30;
const REPEATS = 5;
const ROUNDS = 3;

// One harness process that reads the manuscript `reads` times, each read timed inside the
// process from its call to its written answer: the native times in ms and the last answer's text.
function harness(path: string, command: string, reads: number): { ms: number[]; answer: string } {
  const data = mkdtempSync(join(work, "data-"));
  const script = join(data, "script.txt");
  const lines = [`start_watching ${JSON.stringify({ path })}`, ...Array.from({ length: reads }, () => `time ${command} ${JSON.stringify({ path })}`)];
  writeFileSync(script, lines.join("\n") + "\n");
  const out = execFileSync(devtool, ["script", script], { env: { ...process.env, XDG_DATA_HOME: data }, maxBuffer: 1 << 30 })
    .toString("utf8")
    .split("\n");
  const answers = out.filter((l) => l.startsWith("ok ") || l.startsWith("err "));
  if (answers.some((l) => l.startsWith("err "))) throw new Error(answers.find((l) => l.startsWith("err ")));
  const ms = out.filter((l) => l.startsWith(`time ${command} `)).map((l) => Number(l.slice(`time ${command} `.length)));
  if (ms.length !== reads) throw new Error(`expected ${reads} timed reads, got ${ms.length}`);
  return { ms, answer: answers[answers.length - 1].slice(3) };
}

// The garbage of reading the harness's output and its JSON is not the interface's share: it is
// collected before each timed derivation, so only the derivation's own collections count.
setFlagsFromString("--expose-gc");
const collect = runInNewContext("gc") as () => void;

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// Native and interface timings alternate in rounds, so a busy machine weighs on both alike. Each
// side's first reads warm it up and are not counted.
function measure(label: string, path: string, command: string, derive: (answer: unknown) => { unitContents: ReadonlyMap<string, string> }): boolean {
  const nativeSamples: number[] = [];
  const interfaceSamples: number[] = [];
  let units = 0;
  for (let round = 0; round < ROUNDS; round += 1) {
    const run = harness(path, command, WARM_UP + REPEATS);
    nativeSamples.push(...run.ms.slice(WARM_UP));
    const answer: unknown = JSON.parse(run.answer);
    // The interface's code is compiled as it runs; it is warmed up until its compiler is done.
    if (round === 0) for (let i = 0; i < INTERFACE_WARM_UP; i += 1) derive(answer);
    for (let i = 0; i < REPEATS; i += 1) {
      collect();
      const t0 = performance.now();
      units = derive(answer).unitContents.size;
      interfaceSamples.push(performance.now() - t0);
    }
  }
  if (process.env.QC_BENCH_SAMPLES) console.log(label, "native", nativeSamples.map((x) => x.toFixed(1)).join(" "), "interface", interfaceSamples.map((x) => x.toFixed(1)).join(" "));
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
