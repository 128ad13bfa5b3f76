// Copies the font files from their npm packages into public/fonts under the names the page's
// stylesheet uses, with the licence text that covers them.
import { copyFileSync, mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const mods = join(root, "node_modules");
const out = join(root, "public", "fonts");
mkdirSync(out, { recursive: true });

const files = [
  ["@fontsource-variable/atkinson-hyperlegible-next/files/atkinson-hyperlegible-next-latin-wght-normal.woff2", "atkinson-hyperlegible-next-latin.woff2"],
  ["@fontsource-variable/atkinson-hyperlegible-next/files/atkinson-hyperlegible-next-latin-ext-wght-normal.woff2", "atkinson-hyperlegible-next-latin-ext.woff2"],
  ["@fontsource-variable/literata/files/literata-latin-wght-normal.woff2", "literata-latin.woff2"],
  ["@fontsource-variable/literata/files/literata-latin-ext-wght-normal.woff2", "literata-latin-ext.woff2"],
  ["@fontsource/atkinson-hyperlegible-mono/files/atkinson-hyperlegible-mono-latin-400-normal.woff2", "atkinson-hyperlegible-mono-400.woff2"],
  ["@fontsource-variable/literata/LICENSE", "OFL.txt"],
];
for (const [from, to] of files) copyFileSync(join(mods, from), join(out, to));
