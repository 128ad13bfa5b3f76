// A long list shown a page at a time, with a "Show more" button below it.
import { useState, type ReactNode } from "react";

import { Button } from "./Button";

export interface PagedListProps<T> {
  items: readonly T[];
  noun: string;
  pageSize?: number;
  renderItem: (item: T, index: number) => ReactNode;
  className?: string;
}

export function showMoreLabel(visible: number, total: number, noun: string, locale?: string): string {
  const f = new Intl.NumberFormat(locale);
  return `Show more — ${f.format(visible)} of ${f.format(total)} ${noun} shown`;
}

export function PagedList<T>({ items, noun, pageSize = 50, renderItem, className }: PagedListProps<T>) {
  const [page, setPage] = useState({ items, count: pageSize });
  // A new list starts again at its first page.
  const count = page.items === items ? page.count : pageSize;
  if (page.items !== items) setPage({ items, count: pageSize });
  const visible = Math.min(count, items.length);
  return (
    <div className={className}>
      <ul className="qb-paged-list m-0 mb-3 grid list-none gap-2 p-0">
        {items.slice(0, visible).map((item, i) => (
          <li key={i}>{renderItem(item, i)}</li>
        ))}
      </ul>
      {visible < items.length ? (
        <Button variant="outline" size="sm" onClick={() => setPage({ items, count: count + pageSize })}>
          {showMoreLabel(visible, items.length, noun)}
        </Button>
      ) : null}
    </div>
  );
}
