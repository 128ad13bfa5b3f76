// Reading the time references of the story's events. The service's texts are read by an explicit
// grammar, never by the engine's free-text date parsing, which accepts different texts in
// different engines.

const ISO = /^(\d{4})-(\d{2})-(\d{2})(?:T(\d{2}):(\d{2})(?::(\d{2})(?:\.(\d+))?)?(Z|[+-]\d{2}:?\d{2})?)?$/;

function daysIn(year: number, month: number): number {
  return new Date(Date.UTC(year, month, 0)).getUTCDate();
}

// The time of an ISO 8601 date or date and time, or null for any other text or a day the calendar
// lacks. A date alone is midnight UTC and a time without zone is local time, as the language reads
// the same forms.
export function parseIsoTime(text: string): number | null {
  const m = ISO.exec(text);
  if (!m) return null;
  const [year, month, day] = [Number(m[1]), Number(m[2]), Number(m[3])];
  if (month < 1 || month > 12 || day < 1 || day > daysIn(year, month)) return null;
  if (m[4] === undefined) return Date.UTC(year, month - 1, day);
  const [hours, minutes, seconds] = [Number(m[4]), Number(m[5]), Number(m[6] ?? 0)];
  if (hours > 23 || minutes > 59 || seconds > 59) return null;
  const millis = m[7] === undefined ? 0 : Math.floor(Number(`0.${m[7]}`) * 1000);
  const zone = m[8];
  if (zone === undefined) return new Date(year, month - 1, day, hours, minutes, seconds, millis).getTime();
  const utc = Date.UTC(year, month - 1, day, hours, minutes, seconds, millis);
  if (zone === "Z") return utc;
  const zm = /^([+-])(\d{2}):?(\d{2})$/.exec(zone)!;
  const offset = (Number(zm[2]) * 60 + Number(zm[3])) * (zm[1] === "-" ? -1 : 1);
  if (Number(zm[2]) > 23 || Number(zm[3]) > 59) return null;
  return utc - offset * 60000;
}

const TIME_OF_DAY = "(?:morning|afternoon|evening|night|dawn|dusk|noon|midnight)";
const PHRASES = [
  new RegExp(`^day \\d+(?:, ${TIME_OF_DAY})?$`, "i"),
  /^\d+ (?:minute|hour|day|week|month|year)s? (?:earlier|later)$/i,
  new RegExp(`^the (?:next|previous|following) (?:day|${TIME_OF_DAY})$`, "i"),
];

// Whether a normalized time text is one the timeline shows as a label.
export function isTimeReference(text: string): boolean {
  const t = text.trim();
  if (PHRASES.some((p) => p.test(t))) return true;
  return parseIsoTime(t) !== null;
}

// The key the fallback orders event dates by: the date's time when the whole text is a date, else
// the first of January of the first year standing alone in it, else none.
export function dateSortKey(date: string | null): number | null {
  if (date === null) return null;
  const whole = parseIsoTime(date.trim());
  if (whole !== null) return whole;
  const year = /(?<!\d)([12]\d{3})(?!\d)/.exec(date);
  return year ? Date.UTC(Number(year[1]), 0, 1) : null;
}

const US_DATE_TIME = new Intl.DateTimeFormat("en-US", { dateStyle: "medium", timeStyle: "short" });

// US English, medium date and short time, with exactly the characters the engine's formatter gives
// (ICU writes a narrow no-break space before "PM").
export function usDateTime(time: number, formatter: Intl.DateTimeFormat = US_DATE_TIME): string {
  return formatter.format(new Date(time));
}
