// The service's support intake: one POST of the bundle the native check passed, with the writer's
// consent, answered by a reference the writer can quote.
export interface DiagnosticsUploadAnswer {
  reference_id: string;
}

type Fetch = (url: string, init: RequestInit) => Promise<Pick<Response, "ok" | "status" | "json">>;

// How long the upload may take, the reading of its answer included.
export const SEND_LIMIT_MS = 30_000;

// Support did not answer within the limit; the request was aborted, so its connection is free.
export class DiagnosticsUploadTimeoutError extends Error {
  constructor() {
    super(`Diagnostics upload timed out after ${SEND_LIMIT_MS} ms`);
    this.name = "DiagnosticsUploadTimeoutError";
  }
}

export class DiagnosticsUploadClient {
  readonly #base: string;
  readonly #token: string;
  readonly #fetch: Fetch;

  constructor(apiBase: string, token: string, fetchImpl: Fetch = (url, init) => globalThis.fetch(url, init)) {
    this.#base = apiBase.replace(/\/$/, "");
    this.#token = token;
    this.#fetch = fetchImpl;
  }

  async uploadAccountDiagnostics(body: { bundle: unknown; consent: true }): Promise<DiagnosticsUploadAnswer> {
    // A service that stops answering must not keep the request's connection (the web view has six
    // per host, shared with every other request of the page), nor keep the writer waiting: past
    // the limit the request is aborted, whether its answer has begun or not.
    const abort = new AbortController();
    let expire!: () => void;
    const expired = new Promise<never>((_resolve, reject) => {
      expire = () => reject(new DiagnosticsUploadTimeoutError());
    });
    expired.catch(() => {});
    const timer = setTimeout(() => {
      expire();
      abort.abort();
    }, SEND_LIMIT_MS);
    const inTime = <T>(step: Promise<T>) => Promise.race([step, expired]);
    try {
      const response = await inTime(
        this.#fetch(`${this.#base}/v1/integrations/diagnostics`, {
          method: "POST",
          headers: { Authorization: `Bearer ${this.#token}`, "Content-Type": "application/json" },
          body: JSON.stringify(body),
          signal: abort.signal,
        }),
      );
      if (!response.ok) throw new Error(`Diagnostics upload failed (${response.status})`);
      const answer: unknown = await inTime(response.json());
      const reference = (answer as { reference_id?: unknown } | null)?.reference_id;
      if (typeof reference !== "string") throw new Error("Diagnostics upload answered no reference");
      return { reference_id: reference };
    } finally {
      clearTimeout(timer);
    }
  }
}
