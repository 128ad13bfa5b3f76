// A long text shown cut, with a button that shows all of it.
import { useState } from "react";

import { TEXT_LINK } from "./Button";
import { graphemeCut, graphemes } from "./text";

export interface ExpandableTextProps {
  text: string;
  limit?: number;
  expandLabel?: string;
}

export function ExpandableText({ text, limit = 220, expandLabel = "Show the full text" }: ExpandableTextProps) {
  const [expanded, setExpanded] = useState(false);
  // Characters are counted as the cut counts them, in grapheme clusters, so the button is offered
  // only when the cut hides something.
  if (graphemes(text).length <= limit) return <span>{text}</span>;
  return (
    <span>
      {expanded ? text : graphemeCut(text, limit)}{" "}
      <button type="button" className={`${TEXT_LINK} text-primary`} aria-expanded={expanded} onClick={() => setExpanded((e) => !e)}>
        {expanded ? "Show less" : expandLabel}
      </button>
    </span>
  );
}
