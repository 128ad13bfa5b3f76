// Prints the house's figures: `npx tsx tests/house/report.ts` from ui/.
import { fileURLToPath } from "node:url";
import { folderCycles, largestFiles, layerDepth, readGraph, wrongWayImports } from "./imports";

const src = fileURLToPath(new URL("../../src", import.meta.url));
const graph = readGraph(src);
const wrong = wrongWayImports(graph);
const cycles = folderCycles(graph);
console.log(`depth in layers: ${layerDepth(graph)}`);
console.log(`wrong-way imports: ${wrong.length}`);
for (const line of wrong) console.log(`  ${line}`);
console.log(`folder cycles: ${cycles.length}`);
for (const cycle of cycles) console.log(`  ${cycle.join(" ")}`);
console.log("largest files:");
for (const { file, lines } of largestFiles(src, 10)) console.log(`  ${lines} ${file}`);
