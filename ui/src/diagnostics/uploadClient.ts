// The service's support intake: one POST of the bundle the native check passed, with the writer's
// consent, answered by a reference the writer can quote.
import { withinTimeLimit } from "../model/timeLimit";

export interface DiagnosticsUploadAnswer {
  reference_id: string;
}

type Fetch = (url: string, init: RequestInit) => Promise<Pick<Response, "ok" | "status" | "json">>;

// How long the upload may take, the reading of its answer included; past it the upload fails with
// a TimeLimitError.
export const SEND_LIMIT_MS = 30_000;

export class DiagnosticsUploadClient {
  readonly #base: string;
  readonly #token: string;
  readonly #fetch: Fetch;

  constructor(apiBase: string, token: string, fetchImpl: Fetch = (url, init) => globalThis.fetch(url, init)) {
    this.#base = apiBase.replace(/\/$/, "");
    this.#token = token;
    this.#fetch = fetchImpl;
  }

  uploadAccountDiagnostics(body: { bundle: unknown; consent: true }): Promise<DiagnosticsUploadAnswer> {
    return withinTimeLimit(SEND_LIMIT_MS, async (signal) => {
      const response = await this.#fetch(`${this.#base}/v1/integrations/diagnostics`, {
        method: "POST",
        headers: { Authorization: `Bearer ${this.#token}`, "Content-Type": "application/json" },
        body: JSON.stringify(body),
        signal,
      });
      if (!response.ok) throw new Error(`Diagnostics upload failed (${response.status})`);
      const answer: unknown = await response.json();
      const reference = (answer as { reference_id?: unknown } | null)?.reference_id;
      if (typeof reference !== "string") throw new Error("Diagnostics upload answered no reference");
      return { reference_id: reference };
    });
  }
}
