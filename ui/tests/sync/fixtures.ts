// Manuscripts made on the fly for the parity test and the adapter benchmark, and the runner of
// the project's headless harness that answers for the native side.
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { join } from "node:path";

// Runs one harness script in a fresh data folder; answers of its commands in order.
export function runHarness(devtool: string, work: string, lines: [string, Record<string, unknown>][]): { ok?: unknown; err?: string }[] {
  const data = mkdtempSync(join(work, "data-"));
  const script = join(data, "script.txt");
  writeFileSync(script, lines.map(([c, a]) => `${c} ${JSON.stringify(a)}`).join("\n") + "\n");
  const out = execFileSync(devtool, ["script", script], { env: { ...process.env, XDG_DATA_HOME: data }, maxBuffer: 1 << 28 }).toString("utf8");
  return out
    .split("\n")
    .filter((l) => l.startsWith("ok ") || l.startsWith("err "))
    .map((l) => (l.startsWith("ok ") ? { ok: JSON.parse(l.slice(3)) } : { err: JSON.parse(l.slice(4)) as string }));
}

const rtf = (body: string) =>
  "{\\rtf1\\ansi\\ansicpg1252\\cocoartf2639\n{\\fonttbl\\f0\\fnil\\fcharset0 Palatino-Roman;}\n\\pard\\pardirnatural\\partightenfactor0\n\n\\f0\\fs26 \\cf0 " + body + "}";
const item = (uuid: string, type: string, title: string, inner = "") =>
  `<BinderItem UUID="${uuid}" Type="${type}" Created="2024-01-01 10:00:00 +0100" Modified="2024-01-02 10:00:00 +0100">\n<Title>${title}</Title>\n${inner}</BinderItem>\n`;
const kids = (items: string) => `<Children>\n${items}</Children>\n`;
const noCompile = "<MetaData><IncludeInCompile>No</IncludeInCompile></MetaData>\n";

export function scrivenerBundle(work: string, name: string, documents: number): string {
  const bundle = join(work, `${name}.scriv`);
  const texts: Record<string, string> = {};
  const chapter = (i: number) => {
    const uuid = `C${i}-0000-4000-8000-${String(i).padStart(12, "0")}`;
    texts[uuid] = `Chapter ${i}\\\nÉbauche à passer \\'e9 \\u8212\\'3f line ${i}.\\\n\\\nA second paragraph, ${"word ".repeat(i % 7)}end.`;
    return item(uuid, "Text", `  Chapter ${i} `, i % 5 === 4 ? noCompile : "");
  };
  let draft = "";
  for (let i = 0; i < documents; i += 1) draft += i % 10 === 0 ? item(`F${i}-0000-4000-8000-000000000000`, "Folder", `Part ${i / 10}`, kids(chapter(i))) : chapter(i);
  texts["R1-0000-4000-8000-000000000001"] = "Research notes";
  texts["T1-0000-4000-8000-000000000001"] = "Thrown away";
  texts["E1-0000-4000-8000-000000000001"] = "";
  const binder =
    item(
      "D0-0000-4000-8000-000000000000",
      "DraftFolder",
      "Draft",
      kids(draft + item("E1-0000-4000-8000-000000000001", "Text", "Empty") + item("U1-0000-4000-8000-000000000001", "Text", "   ")),
    ) +
    item("R0-0000-4000-8000-000000000000", "ResearchFolder", "Research", kids(item("R1-0000-4000-8000-000000000001", "Text", "Notes", noCompile))) +
    item("T0-0000-4000-8000-000000000000", "TrashFolder", "Trash", kids(item("T1-0000-4000-8000-000000000001", "Text", "Gone")));
  mkdirSync(join(bundle, "Files", "Data"), { recursive: true });
  writeFileSync(
    join(bundle, `${name}.scrivx`),
    `<?xml version="1.0" encoding="UTF-8"?>\n<ScrivenerProject Identifier="PROJ-${name}" Version="2.0" Creator="SCRWIN-3.1.5.1">\n<Binder>\n${binder}</Binder>\n</ScrivenerProject>\n`,
  );
  for (const [uuid, body] of Object.entries(texts)) {
    mkdirSync(join(bundle, "Files", "Data", uuid), { recursive: true });
    writeFileSync(join(bundle, "Files", "Data", uuid, "content.rtf"), rtf(body));
  }
  return bundle;
}

const xml = (s: string) => s.replace(/&/g, "&amp;").replace(/</g, "&lt;");
export function fdxScript(work: string, name: string, scenes: number): string {
  const p = (type: string, text: string, attrs = "") => `<Paragraph Type="${type}"${attrs}><Text>${xml(text)}</Text></Paragraph>\n`;
  let body = p("Action", "COLD OPEN, before any heading.") + p("Unknown", "not a paragraph type");
  for (let i = 1; i <= scenes; i += 1) {
    // numbered, unnumbered with repeated headings, colliding numbers and shared paragraph ids
    const number = i % 4 === 0 ? "" : i % 13 === 0 ? ` Number="7"` : ` Number="${i}${i % 3 === 0 ? "a" : ""}"`;
    const id = i % 6 === 0 ? ` ParagraphID="g-${i % 12 === 0 ? "shared" : i}"` : "";
    body += p("Scene Heading", i % 4 === 0 ? "int.  kitchen - night" : `EXT. STREET ${i} – ĐAY`, number + id);
    body += p("Action", `Action of scene ${i}: straße, 日本語.`) + p("Character", "ADA") + p("Dialogue", `Line ${i}.`);
  }
  const path = join(work, `${name}.fdx`);
  writeFileSync(
    path,
    `<?xml version="1.0" encoding="UTF-8" standalone="no" ?>\n<FinalDraft DocumentType="Script" Template="No" Version="4">\n<Content>\n${body}</Content>\n<TitlePage><Content>${p("Text", "  A Title  ")}</Content></TitlePage>\n</FinalDraft>\n`,
  );
  return path;
}
