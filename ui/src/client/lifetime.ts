// The session's lifetime on the local clock, read from the service's answers.
import type { AnswerTime } from "./requests";

// How far the local clock may lie from the service's before the lifetime is counted locally: the
// answer's time has whole seconds, and the answer takes a while to arrive.
const CLOCK_AGREEMENT_MS = 2000;

// The service grants a lifetime: its expiry less its own time when it answered, counted on the
// local clock from when the answer arrived, so a local clock set wrong neither ends the session
// early nor keeps it past its end. The answer's time counts whole seconds, so a clock that agrees
// with it to within that takes the expiry as it is; so does an answer without a readable time.
export function expiryOf(expiresAt: string | undefined, answered?: AnswerTime): number | null {
  const at = expiresAt ? Date.parse(expiresAt) : NaN;
  // An expiry that cannot be read disables the check rather than failing every request.
  if (Number.isNaN(at)) return null;
  const serviceNow = answered?.serviceDate ? Date.parse(answered.serviceDate) : NaN;
  if (!answered || Number.isNaN(serviceNow) || Math.abs(answered.receivedAtMs - serviceNow) <= CLOCK_AGREEMENT_MS) return at;
  // The service's time lay within the second after the header's; its end gives the shorter
  // lifetime, so the session is renewed early, never late.
  return answered.receivedAtMs + (at - (serviceNow + 1000));
}

// A switch that notes when an answer arrived and the service's own time of it.
export function noteAnswerTime(): { switch: (response: Response, receivedAtMs: number) => void; time: () => AnswerTime | undefined } {
  let noted: AnswerTime | undefined;
  return {
    switch: (response, receivedAtMs) => {
      noted = { serviceDate: response.headers.get("Date"), receivedAtMs };
    },
    time: () => noted,
  };
}
