// The self-update binding, loaded on the first download or install of an update.
import { Channel, Resource, invoke } from "./bridge";

export type DownloadEvent = { event: "Started"; data: { contentLength?: number } } | { event: "Progress"; data: { chunkLength: number } } | { event: "Finished" };

export interface UpdateMetadata {
  rid: number;
  currentVersion: string;
  version: string;
  date?: string;
  body?: string;
  rawJson: Record<string, unknown>;
}

type Headers = Array<[string, string]>;
interface Options {
  headers?: Headers | Record<string, string>;
  timeout?: number;
}

function headerPairs(options?: Options): Options | undefined {
  if (!options?.headers || Array.isArray(options.headers)) return options;
  return { ...options, headers: Object.entries(options.headers) };
}

export class Update extends Resource {
  readonly available = true;
  readonly currentVersion: string;
  readonly version: string;
  readonly date?: string;
  readonly body?: string;
  readonly rawJson: Record<string, unknown>;
  #downloadedBytes?: Resource;

  constructor(metadata: UpdateMetadata) {
    super(metadata.rid);
    this.currentVersion = metadata.currentVersion;
    this.version = metadata.version;
    this.date = metadata.date;
    this.body = metadata.body;
    this.rawJson = metadata.rawJson;
  }

  async download(onEvent?: (progress: DownloadEvent) => void, options?: Options): Promise<void> {
    const onProgress = new Channel<DownloadEvent>(onEvent);
    const rid = await invoke<number>("plugin:updater|download", { onEvent: onProgress, rid: this.rid, ...headerPairs(options) });
    this.#downloadedBytes = new Resource(rid);
  }

  async install(): Promise<void> {
    if (!this.#downloadedBytes) throw new Error("Update.install called before Update.download");
    await invoke("plugin:updater|install", { updateRid: this.rid, bytesRid: this.#downloadedBytes.rid });
    this.#downloadedBytes = undefined;
  }

  async downloadAndInstall(onEvent?: (progress: DownloadEvent) => void, options?: Options): Promise<void> {
    const onProgress = new Channel<DownloadEvent>(onEvent);
    await invoke("plugin:updater|download_and_install", { onEvent: onProgress, rid: this.rid, ...headerPairs(options) });
  }

  override async close(): Promise<void> {
    await this.#downloadedBytes?.close();
    this.#downloadedBytes = undefined;
    await super.close();
  }
}

export async function check(options?: Options): Promise<Update | null> {
  const metadata = await invoke<UpdateMetadata | null>("plugin:updater|check", { ...headerPairs(options) });
  return metadata ? new Update(metadata) : null;
}
