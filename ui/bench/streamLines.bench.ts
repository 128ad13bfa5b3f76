// The stream's line splitter: one long line in 16 KB chunks against the same line in one chunk.
// The two rows of one run should be close (a splitter that rescans what it holds makes the
// chunked row grow with the square of the line's length). Run: `npm run bench` in ui/.
import { bench, describe } from "vitest";

import { StreamLines } from "../src/client/transports";

const LINE_LENGTH = 3 * 1024 * 1024;
const CHUNK = 16 * 1024;
const line = "x".repeat(LINE_LENGTH);
const chunks: string[] = [];
for (let i = 0; i < LINE_LENGTH; i += CHUNK) chunks.push(line.slice(i, i + CHUNK));
chunks.push("\n");

describe(`one line of ${LINE_LENGTH} characters`, () => {
  bench("in one chunk", () => {
    const s = new StreamLines(() => {});
    s.push(line);
    s.push("\n");
  });
  bench(`in ${chunks.length - 1} chunks of ${CHUNK}`, () => {
    const s = new StreamLines(() => {});
    for (const c of chunks) s.push(c);
  });
});
