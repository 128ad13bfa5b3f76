// The design system's interactive primitives as a keyboard and a screen reader meet them.
import { act, useState } from "react";
import { describe, expect, it, vi } from "vitest";

import { Button } from "../../src/components/Button";
import { Checkbox } from "../../src/components/Checkbox";
import { ConfirmAction, ConfirmCancel, ConfirmDialog, Dialog } from "../../src/components/Dialog";
import { Progress } from "../../src/components/Progress";
import { RadioGroup, RadioItem } from "../../src/components/RadioGroup";
import { Tabs, TabsContent, TabsList, TabsTrigger } from "../../src/components/Tabs";
import { TruncatedText } from "../../src/components/Tooltip";
import { mountTestRoot } from "../dom";

const view = mountTestRoot();
const key = (target: Element, k: string) =>
  act(() => {
    target.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true }));
  });
// Radix moves the focus a task after the key or the close: wait for it, with room for a busy machine.
const eventually = (check: () => void) => vi.waitFor(check, { timeout: 10_000 });
const byText = (text: string) => [...document.querySelectorAll<HTMLElement>("button, [role=tab], [role=radio]")].find((b) => b.textContent === text || b.getAttribute("aria-label") === text)!;
const nameOf = (el: Element) => {
  const labelled = el.getAttribute("aria-labelledby");
  if (labelled) return document.getElementById(labelled)?.textContent;
  return el.getAttribute("aria-label") ?? document.querySelector(`label[for="${el.id}"]`)?.textContent;
};

function DialogHarness({ confirm }: { confirm: boolean }) {
  const [open, setOpen] = useState(false);
  const Kind = confirm ? ConfirmDialog : Dialog;
  return (
    <>
      <Button onClick={() => setOpen(true)}>Open</Button>
      <Kind open={open} onOpenChange={setOpen} title="Stop watching?" description="The file stays on disk.">
        {confirm ? (
          <>
            <ConfirmCancel asChild>
              <Button>Keep watching</Button>
            </ConfirmCancel>
            <ConfirmAction asChild>
              <Button>Stop</Button>
            </ConfirmAction>
          </>
        ) : (
          <Button>Only action</Button>
        )}
      </Kind>
    </>
  );
}

describe("dialogs", () => {
  it.each([
    ["an ordinary dialog", false, "Only action"],
    ["a confirmation", true, "Keep watching"],
  ])("%s takes the focus, is named by its title, closes on Escape and gives the focus back", async (_, confirm, first) => {
    view.render(<DialogHarness confirm={confirm} />);
    const opener = byText("Open");
    opener.focus();
    await act(async () => opener.click());
    const dialog = document.querySelector<HTMLElement>(confirm ? "[role=alertdialog]" : "[role=dialog]")!;
    expect(dialog).not.toBeNull();
    expect(document.getElementById(dialog.getAttribute("aria-labelledby")!)?.textContent).toBe("Stop watching?");
    expect(document.getElementById(dialog.getAttribute("aria-describedby")!)?.textContent).toBe("The file stays on disk.");
    await eventually(() => expect(document.activeElement?.textContent).toBe(first));
    expect(dialog.contains(document.activeElement)).toBe(true);
    await act(async () => key(document.activeElement!, "Escape"));
    expect(document.querySelector("[role=dialog], [role=alertdialog]")).toBeNull();
    await eventually(() => expect(document.activeElement).toBe(opener));
  });
});

describe("tabs", () => {
  it("move with the arrow keys, Home and End, and show the chosen tab's panel", async () => {
    view.render(
      <Tabs defaultValue="a">
        <TabsList aria-label="Views">
          {["a", "b", "c"].map((v) => (
            <TabsTrigger key={v} value={v}>
              {v.toUpperCase()}
            </TabsTrigger>
          ))}
        </TabsList>
        {["a", "b", "c"].map((v) => (
          <TabsContent key={v} value={v}>
            Panel {v}
          </TabsContent>
        ))}
      </Tabs>,
    );
    const steps: [string, string][] = [
      ["ArrowRight", "B"],
      ["ArrowRight", "C"],
      ["ArrowRight", "A"],
      ["ArrowLeft", "C"],
      ["Home", "A"],
      ["End", "C"],
    ];
    byText("A").focus();
    for (const [k, want] of steps) {
      await act(async () => key(document.activeElement!, k));
      await eventually(() => expect(document.activeElement?.textContent).toBe(want));
      expect(document.activeElement?.getAttribute("aria-selected")).toBe("true");
      expect(view.host.querySelector("[role=tabpanel]:not([hidden])")?.textContent).toBe(`Panel ${want.toLowerCase()}`);
    }
  });
});

describe("choices", () => {
  it("a radio group names each choice by its label and moves the choice with the arrow keys", async () => {
    function Choice() {
      const [value, setValue] = useState("new");
      return (
        <RadioGroup aria-label="Which book" value={value} onValueChange={setValue}>
          <RadioItem value="new" label="Start a new book" />
          <RadioItem value="old" label="Add to a book" hint="Two books" />
        </RadioGroup>
      );
    }
    view.render(<Choice />);
    const radios = [...view.host.querySelectorAll("[role=radio]")];
    expect(radios.map(nameOf)).toEqual(["Start a new book", "Add to a book"]);
    expect(radios.map((r) => r.getAttribute("aria-checked"))).toEqual(["true", "false"]);
    (radios[0] as HTMLElement).focus();
    await act(async () => key(radios[0], "ArrowDown"));
    await eventually(() => expect(radios.map((r) => r.getAttribute("aria-checked"))).toEqual(["false", "true"]));
    expect(document.getElementById(radios[1].getAttribute("aria-describedby")!)?.textContent).toBe("Two books");
  });

  it("a checkbox is named by its label and toggles from its label too", async () => {
    const seen: boolean[] = [];
    function Box() {
      const [on, setOn] = useState(false);
      return <Checkbox checked={on} onCheckedChange={(c) => (seen.push(c), setOn(c))} label="Show dismissed" />;
    }
    view.render(<Box />);
    const box = view.host.querySelector("input[type=checkbox]") as HTMLInputElement;
    expect(box.closest("label")?.textContent).toBe("Show dismissed");
    await act(async () => (view.host.querySelector("label span") as HTMLElement).click());
    expect(box.checked).toBe(true);
    await act(async () => box.click());
    expect(seen).toEqual([true, false]);
  });
});

describe("progress and cut titles", () => {
  it.each([
    [3, 12, "3", "25%"],
    [20, 12, "12", "100%"],
    [0, 0, "0", "0%"],
  ])("a bar of %i of %i says its value and fills its share", (value, max, now, width) => {
    view.render(<Progress value={value} max={max} label="Reading scenes" />);
    const bar = view.host.querySelector("[role=progressbar]") as HTMLElement;
    expect(bar.getAttribute("aria-label")).toBe("Reading scenes");
    if (max > 0) expect(bar.getAttribute("aria-valuenow")).toBe(now);
    expect((bar.firstElementChild as HTMLElement).style.width).toBe(max > 0 ? width : "");
  });

  it("a bar with no known total says nothing it does not know", () => {
    view.render(<Progress value={null} label="Reading scenes" />);
    const bar = view.host.querySelector("[role=progressbar]") as HTMLElement;
    expect(bar.hasAttribute("aria-valuenow")).toBe(false);
    expect(bar.dataset.state).toBe("indeterminate");
  });

  it("a cut title keeps its whole text in the page", () => {
    const title = "The Lantern Keeper's Daughter and the Long Winter of the Northern Coast";
    view.render(<TruncatedText text={title} />);
    const span = view.host.querySelector("span")!;
    expect(span.textContent).toBe(title);
    expect(span.className).toContain("truncate");
  });
});
