// A card's own failure line, announced when it appears; nothing while there is none.
export function CardError({ text }: { text: string | null }) {
  if (!text) return null;
  return (
    <p className="m-0 mt-2 text-sm text-destructive" role="alert">
      {text}
    </p>
  );
}
