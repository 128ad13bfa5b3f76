// A card's own failure line, announced when it appears; nothing while there is none.
export function CardError({ text }: { text: string | null }) {
  if (!text) return null;
  return (
    <p className="qb-card__error" role="alert">
      {text}
    </p>
  );
}
