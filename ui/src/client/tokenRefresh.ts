// The session token's refresh after a refusal: one at a time however many requests were refused,
// first with the refresh handle, then from the host; and the refresher the live connection uses.
import type { ClientState } from "./clientState";
import { AuthError, NetworkError, RateLimitError, ServerError, SessionError } from "./errors";
import { expiryOf, noteAnswerTime } from "./lifetime";
import { SESSIONS, type RequestInit2, type RequestSwitches } from "./requests";
import type { TokenRefresher } from "./transport";

export function closedDuringRefresh(): SessionError {
  return new SessionError("Client closed during token refresh", "CLIENT_CLOSED");
}

type Send = <T>(path: string, request?: RequestInit2, switches?: RequestSwitches) => Promise<T>;

export class TokenRefresh {
  readonly #state: ClientState;
  readonly #request: Send;
  #inFlight: Promise<string | undefined> | null = null;
  #inHost = false;

  constructor(state: ClientState, request: Send) {
    this.#state = state;
    this.#request = request;
  }

  shared(): Promise<string | undefined> {
    if (!this.#inFlight) {
      this.#inFlight = this.#once().finally(() => {
        this.#inFlight = null;
      });
    }
    return this.#inFlight;
  }

  async #once(): Promise<string | undefined> {
    const closeGen = this.#state.closeGeneration;
    if (this.#state.refreshHandle) {
      const answered = noteAnswerTime();
      try {
        const answer = await this.#request<{ refresh_handle: string; access_token: string; expires_at?: string; access_token_expires_at?: string }>(
          `${SESSIONS}:refresh`,
          { method: "POST", body: { refresh_handle: this.#state.refreshHandle } },
          { alreadyRefreshed: true, refreshRequest: true, retryServerErrors: false, onAnswer: answered.switch },
        );
        if (this.#state.closeGeneration !== closeGen) throw closedDuringRefresh();
        this.#state.refreshHandle = answer.refresh_handle;
        this.#state.accessToken = answer.access_token;
        if (this.#state.session && answer.expires_at) {
          this.#state.session.expires_at = answer.expires_at;
          this.#state.expiresAtMs = expiryOf(answer.expires_at, answered.time());
        }
        try {
          this.#state.config.onRefreshHandleRotated?.({
            refreshHandle: answer.refresh_handle,
            sessionId: this.#state.session?.session_id,
            accessToken: answer.access_token,
            accessTokenExpiresAt: answer.access_token_expires_at,
          });
        } catch {
          // told only
        }
        return answer.access_token;
      } catch (error) {
        if (error instanceof NetworkError || error instanceof ServerError || error instanceof RateLimitError) throw error;
        if (error instanceof SessionError && error.code === "CLIENT_CLOSED") throw error;
        // the handle was refused: the host may still have a token
      }
    }
    if (this.#state.config.getRefreshedToken) {
      this.#inHost = true;
      let token: string | null | undefined;
      try {
        token = await this.#state.config.getRefreshedToken();
      } finally {
        this.#inHost = false;
      }
      if (this.#state.closeGeneration !== closeGen) throw closedDuringRefresh();
      if (token) {
        this.#state.accessToken = token;
        return token;
      }
    }
    return undefined;
  }

  async forCaller(): Promise<string | undefined> {
    // A host refresh that calls back into the client must not wait on itself.
    if (this.#inHost) return undefined;
    try {
      return await this.shared();
    } catch (error) {
      if (error instanceof SessionError && error.code === "CLIENT_CLOSED") return undefined;
      throw error;
    }
  }

  refresher(): TokenRefresher | undefined {
    if (!this.#state.refreshHandle && !this.#state.config.getRefreshedToken) return undefined;
    return async () => {
      let token: string | undefined;
      try {
        token = await this.shared();
      } catch (error) {
        if (error instanceof SessionError && error.code === "CLIENT_CLOSED") throw error;
        const failure = new AuthError(`Token refresh failed: ${error instanceof Error ? error.message : String(error)}`, undefined, error);
        this.#state.config.onError?.(failure);
        throw failure;
      }
      if (!token) {
        const failure = new AuthError("Token refresh failed: no token was returned");
        this.#state.config.onError?.(failure);
        throw failure;
      }
      this.#state.accessToken = token;
      return token;
    };
  }
}
