// Colour theme: the document element carries "dark" while the web view prefers dark colours, set
// at start and on every change. Where the query cannot be evaluated the class is never set.
export function followColourScheme(win: Window = window): void {
  if (typeof win.matchMedia !== "function") return;
  let query: MediaQueryList;
  try {
    query = win.matchMedia("(prefers-color-scheme: dark)");
  } catch {
    return;
  }
  const apply = () => win.document.documentElement.classList.toggle("dark", query.matches);
  apply();
  if (typeof query.addEventListener === "function") query.addEventListener("change", apply);
}
