// The service client's offline queue kept through the native store, per manuscript. The stored
// form never holds manuscript text: only a hash and a length stand for it, so a queue written here
// is never replayed after a restart (only an entry that still carries its text could be).
import { invoke } from "../native/bridge";
import type { OfflineQueueEntry, OfflineStorage } from "../client/offlineQueue";
import { countCodePoints } from "../client/errors";
import { contentDigest } from "./digest";

const KEPT_PARAMS = ["requestId", "incremental", "povCharacterId"] as const;

export function redactQueueEntry(entry: OfflineQueueEntry): Record<string, unknown> {
  const source = (entry.params ?? {}) as Record<string, unknown>;
  const params: Record<string, unknown> = {};
  for (const key of KEPT_PARAMS) if (Object.hasOwn(source, key)) params[key] = source[key];
  const map = source.paragraphMap as { paragraphs?: unknown } | null | undefined;
  if (map && typeof map === "object") {
    const paragraphs = Array.isArray(map.paragraphs) ? map.paragraphs : [];
    params.paragraphMap = {
      paragraphs: paragraphs.map((p) => {
        const { id, start_offset, end_offset } = (p ?? {}) as Record<string, unknown>;
        return { id, start_offset, end_offset };
      }),
    };
  }
  const content = typeof source.content === "string" ? source.content : "";
  params.contentHash = contentDigest(content);
  params.contentChars = countCodePoints(content);
  params.contentOmitted = true;
  return { id: entry.id, timestamp: entry.timestamp, type: entry.type, retries: entry.retries, params };
}

function loadable(raw: unknown): OfflineQueueEntry | null {
  if (!raw || typeof raw !== "object") return null;
  const e = raw as Record<string, unknown>;
  const params = e.params as Record<string, unknown> | null | undefined;
  if (!params || typeof params !== "object" || params.contentOmitted === true || typeof params.content !== "string") return null;
  if (typeof e.id !== "string" || typeof e.timestamp !== "number" || e.type !== "validate" || typeof e.retries !== "number") return null;
  return { id: e.id, timestamp: e.timestamp, type: "validate", retries: e.retries, params };
}

export class OfflineQueueStorage implements OfflineStorage {
  readonly key: string;
  readonly transitionEpoch: number;

  constructor(key = "", transitionEpoch = 0) {
    this.key = key;
    this.transitionEpoch = transitionEpoch;
  }

  async save(entries: OfflineQueueEntry[]): Promise<void> {
    const queueJson = JSON.stringify(entries.map(redactQueueEntry));
    await invoke("save_offline_queue", { key: this.key, queueJson, transitionEpoch: this.transitionEpoch });
  }

  async load(): Promise<OfflineQueueEntry[]> {
    const text = await invoke<string | null>("load_offline_queue", { key: this.key, transitionEpoch: this.transitionEpoch });
    if (typeof text !== "string" || text === "") return [];
    let parsed: unknown;
    try {
      parsed = JSON.parse(text);
    } catch {
      return [];
    }
    if (!Array.isArray(parsed)) return [];
    return parsed.map(loadable).filter((e): e is OfflineQueueEntry => e !== null);
  }

  async clear(): Promise<void> {
    await invoke("clear_offline_queue", { key: this.key, transitionEpoch: this.transitionEpoch });
  }
}
