import { act, useState, type ReactElement } from "react";
import { describe, expect, it } from "vitest";

import { Badge, ToneLabel } from "../../src/components/Badge";
import { Button } from "../../src/components/Button";
import { ExpandableText } from "../../src/components/ExpandableText";
import { PagedList, showMoreLabel } from "../../src/components/PagedList";
import { Skeleton } from "../../src/components/Skeleton";
import { StateMessage } from "../../src/components/StateMessage";
import { graphemeCut } from "../../src/components/text";
import { mountTestRoot } from "../dom";

const view = mountTestRoot();
const render = view.render;
const button = (label: RegExp | string) =>
  [...view.host.querySelectorAll("button")].find((b) => (typeof label === "string" ? b.textContent === label : label.test(b.textContent ?? ""))) as HTMLButtonElement | undefined;

describe("grapheme cut", () => {
  const family = "👨‍👩‍👧";
  it.each([
    ["short", 10, "short"],
    ["exactly ten", 11, "exactly ten"],
    ["words and more", 6, "words…"],
    ["a".repeat(5) + "   tail", 8, "aaaaa…"],
    [family.repeat(5), 3, family.repeat(3) + "…"],
    ["é".normalize("NFD").repeat(4), 2, "é".normalize("NFD").repeat(2) + "…"],
  ])("%j cut to %i is %j", (text, limit, out) => expect(graphemeCut(text, limit)).toBe(out));
});

describe("expandable text", () => {
  it("a text of exactly the limit is not expandable; one character more is", () => {
    render(<ExpandableText text={"x".repeat(220)} />);
    expect(view.host.querySelector("button")).toBeNull();
    render(<ExpandableText text={"x".repeat(221)} />);
    const toggle = button("Show the full text") as HTMLButtonElement;
    expect(view.host.textContent).toBe("x".repeat(220) + "… Show the full text");
    expect(toggle.getAttribute("aria-expanded")).toBe("false");
    act(() => toggle.click());
    expect(view.host.textContent).toBe("x".repeat(221) + " Show less");
    expect(toggle.getAttribute("aria-expanded")).toBe("true");
  });

  it("counts and cuts emoji by cluster, never inside one", () => {
    const family = "👨‍👩‍👧";
    render(<ExpandableText text={family.repeat(4)} limit={4} expandLabel="More" />);
    expect(view.host.querySelector("button")).toBeNull();
    render(<ExpandableText text={family.repeat(5)} limit={4} expandLabel="More" />);
    expect(view.host.textContent).toBe(family.repeat(4) + "… More");
  });
});

describe("paged list", () => {
  function Host({ first }: { first: number[] }) {
    const [items, setItems] = useState(first);
    return (
      <>
        <button id="swap" onClick={() => setItems(Array.from({ length: 70 }, (_, i) => i + 1000))}>
          swap
        </button>
        <PagedList items={items} noun="findings" renderItem={(n) => <span>{n}</span>} />
      </>
    );
  }

  it("shows 50, then 100, then all 120, and starts again for a new list", () => {
    render(<Host first={Array.from({ length: 120 }, (_, i) => i)} />);
    const count = () => view.host.querySelectorAll("li").length;
    expect(count()).toBe(50);
    expect(button(/^Show more/)?.textContent).toBe("Show more — 50 of 120 findings shown");
    act(() => button(/^Show more/)?.click());
    expect(count()).toBe(100);
    act(() => button(/^Show more/)?.click());
    expect(count()).toBe(120);
    expect(button(/^Show more/)).toBeUndefined();
    act(() => (view.host.querySelector("#swap") as HTMLButtonElement).click());
    expect(count()).toBe(50);
    expect(view.host.querySelector("li")?.textContent).toBe("1000");
    expect(button(/^Show more/)?.textContent).toBe("Show more — 50 of 70 findings shown");
  });

  it("formats both numbers in the user's locale", () => {
    expect(showMoreLabel(1000, 12345, "units", "en-US")).toBe("Show more — 1,000 of 12,345 units shown");
  });
});

describe("state message", () => {
  it("announces as an alert when centred, as a status at the start, and not at all when not live", () => {
    render(<StateMessage title="Nothing found" />);
    expect(view.host.firstElementChild?.getAttribute("role")).toBe("alert");
    render(<StateMessage title="Nothing found" align="start" headingLevel={3} />);
    expect(view.host.firstElementChild?.getAttribute("role")).toBe("status");
    expect(view.host.querySelector("h3")?.textContent).toBe("Nothing found");
    render(<StateMessage title="Nothing found" live={false} />);
    expect(view.host.firstElementChild?.hasAttribute("role")).toBe(false);
    render(<StateMessage title="Nothing found" role="status" />);
    expect(view.host.firstElementChild?.getAttribute("role")).toBe("status");
  });

  it("the retry reads Trying again… and ignores presses while it runs", async () => {
    let finish!: () => void;
    let runs = 0;
    render(<StateMessage title="Could not load" onRetry={() => ((runs += 1), new Promise<void>((r) => (finish = r)))} />);
    const retry = button("Try again") as HTMLButtonElement;
    act(() => retry.click());
    act(() => retry.click());
    expect(runs).toBe(1);
    expect(retry.textContent).toBe("Trying again…");
    await act(async () => finish());
    expect(retry.textContent).toBe("Try again");
  });
});

describe("buttons, badges and placeholders", () => {
  it("carry their slot, variant and size", () => {
    render(
      <>
        <Button variant="destructive" size="icon-sm" aria-label="Remove" />
        <Button />
        <Badge variant="needs-review">Needs review</Badge>
        <ToneLabel tone="success">Synced</ToneLabel>
        <Skeleton />
      </>,
    );
    const [danger, plain] = view.host.querySelectorAll("button");
    expect([danger.dataset.slot, danger.dataset.variant, danger.dataset.size, danger.type]).toEqual(["button", "destructive", "icon-sm", "button"]);
    expect([plain.dataset.variant, plain.dataset.size]).toEqual(["default", "default"]);
    const badge = view.host.querySelector('[data-slot="badge"]') as HTMLElement;
    expect(badge.dataset.variant).toBe("needs-review");
    expect(view.host.querySelector('[data-tone="success"]')?.textContent).toBe("Synced");
    expect(view.host.querySelector('[data-slot="skeleton"]')?.getAttribute("aria-hidden")).toBe("true");
  });
});

describe("component styles", () => {
  const classesOf = (node: ReactElement) => {
    render(node);
    return (view.host.firstElementChild as HTMLElement).className.split(/\s+/);
  };
  // Below the large breakpoint a finger must be able to hit every button.
  it.each([
    ["default", ["max-lg:min-h-11"]],
    ["sm", ["max-lg:min-h-11"]],
    ["lg", ["max-lg:min-h-11"]],
    ["icon", ["max-lg:min-h-11", "max-lg:min-w-11"]],
    ["icon-sm", ["max-lg:min-h-11", "max-lg:min-w-11"]],
    ["icon-lg", ["max-lg:min-h-11", "max-lg:min-w-11"]],
  ] as const)("keeps a 44 px touch target below the large breakpoint for the %s size", (size, wanted) => {
    const classes = classesOf(<Button size={size}>x</Button>);
    for (const w of wanted) expect(classes).toContain(w);
    expect(classes).not.toContain("max-lg:after:h-11");
  });

  it.each(["xs", "icon-xs"] as const)("gives the %s size a 44 px hit area around the visible one, not a taller button", (size) => {
    const classes = classesOf(<Button size={size}>x</Button>);
    expect(classes).toEqual(expect.arrayContaining(["max-lg:after:h-11", "max-lg:after:w-[max(100%,44px)]", "max-lg:after:absolute", "relative"]));
    expect(classes).not.toContain("max-lg:min-h-11");
  });

  it("dims a disabled button and takes it out of the pointer's reach, also when only marked disabled", () => {
    const classes = classesOf(<Button aria-disabled>x</Button>);
    expect(classes).toEqual(expect.arrayContaining(["disabled:opacity-50", "disabled:pointer-events-none", "aria-disabled:opacity-50", "aria-disabled:pointer-events-none"]));
  });

  it("shows the focus ring only for keyboard focus", () => {
    expect(classesOf(<Button>x</Button>)).toEqual(expect.arrayContaining(["focus-visible:ring-3", "focus-visible:ring-ring/50"]));
  });

  it("pulses placeholders only when the user did not ask for reduced motion", () => {
    const classes = classesOf(<Skeleton />);
    expect(classes).toContain("motion-safe:animate-pulse-calm");
    expect(classes.filter((c) => c.startsWith("animate-"))).toEqual([]);
  });
});
