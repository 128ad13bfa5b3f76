// Development page: every notice card of the catalogue, for review in light and dark.
import { NoticeCard } from "../notices/NoticeCard";
import { NOTICE_CODES } from "../notices/catalogue";

export function NoticeGallery() {
  return (
    <main className="grid min-h-dvh gap-3 bg-background p-4" data-view="notices">
      {NOTICE_CODES.map((code, i) => (
        <section key={code}>
          <p className="m-0 mb-1 font-mono text-xs text-muted-foreground">{code}</p>
          {/* Both card forms: with an action, and the plain one with its help link. */}
          <NoticeCard code={code} onAction={i % 2 === 0 ? () => {} : undefined} onClose={i % 3 === 0 ? () => {} : undefined} />
        </section>
      ))}
    </main>
  );
}
