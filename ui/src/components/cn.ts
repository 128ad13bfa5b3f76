// Joins class names, leaving out the empty ones, so a primitive's own classes and a caller's extra
// ones read as one list.
export function cn(...parts: (string | false | null | undefined)[]): string {
  return parts.filter(Boolean).join(" ");
}
