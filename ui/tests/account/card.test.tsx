import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { AccountCard } from "../../src/account/AccountCard";
import { signInStore } from "../../src/account/signIn";
import { appStore } from "../../src/store/pageStore";
import { freshPage } from "./page";
import { accountNative } from "../native";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

describe("the account card", () => {
  let host: HTMLDivElement;
  let root: Root;
  beforeEach(() => {
    freshPage();
    host = document.createElement("div");
    document.body.append(host);
    root = createRoot(host);
    act(() => root.render(<AccountCard />));
  });
  afterEach(() => {
    act(() => root.unmount());
    host.remove();
  });
  const text = () => host.textContent ?? "";
  const button = (label: string) => [...host.querySelectorAll("button")].find((b) => b.textContent?.trim() === label) as HTMLButtonElement | undefined;

  it("signed out offers the browser sign-in and, under Advanced, the access key", () => {
    expect(host.querySelector("h3")?.textContent).toBe("Account");
    expect(button("Sign in with Quenbrix")?.disabled).toBe(false);
    const advanced = button("Advanced") as HTMLButtonElement;
    expect(advanced.getAttribute("aria-expanded")).toBe("false");
    expect(host.querySelector("input")).toBeNull();
    act(() => advanced.click());
    expect(advanced.getAttribute("aria-expanded")).toBe("true");
    expect(text()).toContain("If Quenbrix gave you an access key, paste it here instead of signing in.");
    const field = host.querySelector("input") as HTMLInputElement;
    expect(field.type).toBe("password");
    expect(field.placeholder).toBe("Paste your access key");
    expect(button("Connect")?.disabled).toBe(true);
  });

  it("while waiting shows the status, a disabled main button and the cancel button", () => {
    act(() => signInStore.setState({ isLoading: true, awaitingBrowser: true, error: null }));
    expect(button("Waiting for your browser")?.disabled).toBe(true);
    expect(text()).toContain("Finish signing in in your browser. Your account appears here when it's done.");
    expect(button("Cancel sign-in")).toBeDefined();
    act(() => signInStore.setState({ awaitingBrowser: false }));
    expect(button("Cancel sign-in")).toBeUndefined();
  });

  it("shows the error as an alert line", () => {
    act(() => signInStore.setState({ error: "We couldn't open your browser. Please try again." }));
    expect(host.querySelector("[role=alert]")?.textContent).toBe("We couldn't open your browser. Please try again.");
  });

  it("signed in shows who, or the access-key line, and moves the focus to the heading", () => {
    act(() => {
      appStore.getState().setUserProfile({ email: "writer@example.test", name: "Ada Writer" });
      appStore.getState().setToken("t");
    });
    expect(document.activeElement).toBe(host.querySelector("h3"));
    expect(text()).toContain("Ada Writer");
    expect(text()).toContain("writer@example.test");
    expect(button("Sign out")).toBeDefined();
    act(() => appStore.getState().setUserProfile(null));
    expect(text()).toContain("Signed in with an access key");
  });

  it("passes the trimmed key to the connection and empties the field", async () => {
    const fake = accountNative();
    act(() => button("Advanced")?.click());
    const field = host.querySelector("input") as HTMLInputElement;
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")?.set as (v: string) => void;
    act(() => {
      setter.call(field, "  key-123  ");
      field.dispatchEvent(new Event("input", { bubbles: true }));
    });
    expect(button("Connect")?.disabled).toBe(false);
    const seen: string[] = [];
    const realFetch = globalThis.fetch;
    globalThis.fetch = (async (_i: RequestInfo | URL, init?: RequestInit) => {
      seen.push(new Headers(init?.headers).get("Authorization") ?? "");
      return new Response("{}", { status: 401 });
    }) as typeof fetch;
    try {
      await act(async () => button("Connect")?.click());
      await vi.waitFor(
        () => {
          expect(seen).toHaveLength(1);
          expect((host.querySelector("input") as HTMLInputElement).value).toBe("");
        },
        { timeout: 30_000, interval: 10 },
      );
    } finally {
      globalThis.fetch = realFetch;
    }
    expect(seen).toEqual(["Bearer key-123"]);
    expect(fake.calls).toEqual([]);
  });
});
