// The page shell both windows show until their views arrive: the wordmark, the product name and
// a quiet loading line.
export function PageShell({ view }: { view: "main" | "mini" }) {
  return (
    <div className={view === "mini" ? "qb-shell qb-shell--mini" : "qb-shell"} data-view={view}>
      <header className="qb-shell__header">
        <img className="qb-shell__mark" src="/quenbrix.svg" alt="" width={124} height={20} />
        <h1 className="qb-shell__title">Quenbrix Companion</h1>
      </header>
      <p className="qb-shell__status" role="status">
        <span className="qb-pulse" aria-hidden="true" />
        Starting…
      </p>
    </div>
  );
}
