import { act } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";

import type { Channel } from "../../src/native/bridge";
import { createAppStore, type AppStore } from "../../src/store/appStore";
import type { UpdatePorts } from "../../src/updates/controller";
import { LAUNCH_LABEL, LAUNCH_OFF_ERROR, LAUNCH_ON_ERROR, LAUNCH_READ_ERROR, REQUIRED_TEXT, UpdatesSection } from "../../src/updates/UpdatesSection";
import { mountTestRoot } from "../dom";
import { fakeNative, flush, type NativeAnswer } from "../native";
import { StoreProvider } from "../../src/store/context";

const ENDPOINT = "https://releases.quenbrix.com";
const manifest = (patch: Record<string, unknown> = {}) => ({
  version: "0.1.25",
  notes: "Faster sync",
  channel: "stable",
  rollout: 100,
  platforms: { "linux-x86_64": { url: `${ENDPOINT}/files/u.tar`, signature: "c2ln" } },
  ...patch,
});

async function settle() {
  for (let i = 0; i < 10; i += 1) await act(flush);
}

describe("the Updates & startup section", () => {
  const view = mountTestRoot();
  let store: AppStore;
  let manifests: Record<string, unknown>;
  const ports: Partial<UpdatePorts> = {
    fetch: async (url) => ({ ok: true, status: 200, json: async () => manifests[url] }),
    capture: () => {},
    onOnline: () => () => {},
    setTimer: () => 0,
    clearTimer: () => {},
    restart: async () => {},
  };

  beforeEach(() => {
    store = createAppStore({ storage: null, writes: false });
    manifests = { [`${ENDPOINT}/companion/stable/latest.json`]: manifest(), [`${ENDPOINT}/companion/beta/latest.json`]: manifest({ version: "0.2.0-beta.1", channel: "beta" }) };
  });

  function native(extra: Record<string, NativeAnswer | unknown> = {}) {
    return fakeNative({
      updater_identity: { install_id: "0123456789abcdef0123456789abcdef", target: "linux-x86_64" },
      "plugin:app|version": "0.1.24",
      "plugin:autostart|is_enabled": false,
      "plugin:autostart|enable": null,
      "plugin:autostart|disable": null,
      record_diagnostic_event: null,
      ...extra,
    });
  }

  const text = () => view.host.textContent ?? "";
  const button = (label: string) => [...view.host.querySelectorAll("button")].find((b) => b.textContent?.includes(label)) as HTMLButtonElement | undefined;
  const launchBox = () => [...view.host.querySelectorAll("label")].find((l) => l.textContent === LAUNCH_LABEL)!.querySelector("input") as HTMLInputElement;
  const autoBox = () => [...view.host.querySelectorAll("label")].find((l) => l.textContent === "Auto-update when new versions are available")?.querySelector("input");

  it("shows the version, the offer with its notes, and checks at once while automatic updates are on", async () => {
    native();
    view.render(
      <StoreProvider store={store}>
        <UpdatesSection ports={ports} />
      </StoreProvider>,
    );
    expect(view.host.querySelector("h3")?.id).toBe("settings-updates");
    expect(view.host.querySelector("[data-current-version]")?.textContent).toBe("\u2014");
    await settle();
    expect(view.host.querySelector("[data-current-version]")?.textContent).toBe("0.1.24");
    expect(view.host.querySelector(".qb-update-box__title")?.textContent).toBe("v0.1.25 available");
    expect(text()).toContain("Faster sync");
    expect(button("Download and install")?.disabled).toBe(false);
    expect(button("Check for updates")).toBeUndefined();
    expect(autoBox()?.checked).toBe(true);
    const select = view.host.querySelector<HTMLSelectElement>("#release-channel")!;
    expect(select.getAttribute("aria-label")).toBe("Release channel");
    expect([...select.options].map((o) => o.textContent)).toEqual(["stable", "beta"]);
    expect(text()).toContain("Updates are released in waves.");
  });

  it("with automatic updates off waits for the button, and says when it is up to date", async () => {
    store.getState().setAutoUpdateEnabled(false);
    manifests[`${ENDPOINT}/companion/stable/latest.json`] = manifest({ version: "0.1.24" });
    const calls = native();
    view.render(
      <StoreProvider store={store}>
        <UpdatesSection ports={ports} />
      </StoreProvider>,
    );
    await settle();
    expect(calls.map((c) => c.cmd)).not.toContain("updater_identity");
    act(() => button("Check for updates")!.click());
    await settle();
    expect(text()).toContain("Quenbrix is up to date.");
  });

  it("puts the required-update alert in place of the automatic-update checkbox", async () => {
    manifests[`${ENDPOINT}/companion/stable/latest.json`] = manifest({ version: "0.2.1", minimum_version: "0.2.0", rollout: 0 });
    native();
    view.render(
      <StoreProvider store={store}>
        <UpdatesSection ports={ports} />
      </StoreProvider>,
    );
    await settle();
    expect(autoBox()).toBeUndefined();
    expect(view.host.querySelector('[role="alert"]')?.textContent).toBe(REQUIRED_TEXT);
    expect(view.host.querySelector('[role="alert"] [data-icon="shield"]')).not.toBeNull();
  });

  it("shows the rising percentage while downloading and cannot be pressed again", async () => {
    let channel!: Channel<unknown>;
    let finish!: () => void;
    const calls = native({
      check_update_for_channel: { rid: 1, currentVersion: "0.1.24", version: "0.1.25", date: null, body: null, rawJson: {} },
      mark_session_clean: null,
      "plugin:updater|download_and_install": (args: Record<string, unknown>) => {
        channel = args.onEvent as Channel<unknown>;
        return new Promise((resolve) => (finish = () => resolve(null)));
      },
    });
    view.render(
      <StoreProvider store={store}>
        <UpdatesSection ports={ports} />
      </StoreProvider>,
    );
    await settle();
    act(() => button("Download and install")!.click());
    // The self-update binding is loaded on this first install.
    await vi.waitFor(() => expect(channel).toBeDefined());
    await settle();
    expect(button("Downloading...")?.textContent).toBe("Downloading... 0%");
    act(() => channel.receive(0, { event: "Started", data: { contentLength: 200 } }, false));
    act(() => channel.receive(1, { event: "Progress", data: { chunkLength: 90 } }, false));
    expect(button("Downloading...")?.textContent).toBe("Downloading... 45%");
    expect(button("Downloading...")?.disabled).toBe(true);
    act(() => button("Downloading...")!.click());
    await settle();
    expect(calls.filter((c) => c.cmd === "plugin:updater|download_and_install")).toHaveLength(1);
    finish();
    await settle();
    expect(text()).toContain("Update installed. Restart Quenbrix to finish updating.");
  });

  it("choosing beta removes the stable offer and checks the beta manifest at once", async () => {
    native();
    view.render(
      <StoreProvider store={store}>
        <UpdatesSection ports={ports} />
      </StoreProvider>,
    );
    await settle();
    const select = view.host.querySelector<HTMLSelectElement>("#release-channel")!;
    act(() => {
      select.value = "beta";
      select.dispatchEvent(new Event("change", { bubbles: true }));
    });
    expect(store.getState().releaseChannel).toBe("beta");
    expect(view.host.querySelector(".qb-update-box__title")).toBeNull();
    await settle();
    expect(view.host.querySelector(".qb-update-box__title")?.textContent).toBe("v0.2.0-beta.1 available");
  });

  it("writes the automatic-update choice to the store at once", async () => {
    native();
    view.render(
      <StoreProvider store={store}>
        <UpdatesSection ports={ports} />
      </StoreProvider>,
    );
    await settle();
    act(() => autoBox()!.click());
    expect(store.getState().autoUpdateEnabled).toBe(false);
  });

  describe("launch at sign-in", () => {
    it("is disabled until read, then turns on and off through the start-at-login extension", async () => {
      const calls = native();
      view.render(
        <StoreProvider store={store}>
          <UpdatesSection ports={ports} />
        </StoreProvider>,
      );
      expect(launchBox().disabled).toBe(true);
      await settle();
      expect(launchBox().disabled).toBe(false);
      expect(launchBox().checked).toBe(false);
      act(() => launchBox().click());
      expect(launchBox().checked).toBe(true);
      await settle();
      act(() => launchBox().click());
      await settle();
      expect(calls.map((c) => c.cmd).filter((c) => c.startsWith("plugin:autostart"))).toEqual(["plugin:autostart|is_enabled", "plugin:autostart|enable", "plugin:autostart|disable"]);
      expect(launchBox().checked).toBe(false);
    });

    it.each<[boolean, string]>([
      [false, LAUNCH_ON_ERROR],
      [true, LAUNCH_OFF_ERROR],
    ])("a failed change from %s returns the checkbox with its message", async (from, message) => {
      native({ "plugin:autostart|is_enabled": from, "plugin:autostart|enable": () => Promise.reject("no"), "plugin:autostart|disable": () => Promise.reject("no") });
      view.render(
        <StoreProvider store={store}>
          <UpdatesSection ports={ports} />
        </StoreProvider>,
      );
      await settle();
      act(() => launchBox().click());
      await settle();
      expect(launchBox().checked).toBe(from);
      expect(launchBox().disabled).toBe(false);
      expect(text()).toContain(message);
    });

    it("a failed read leaves it unchecked and disabled with the read error", async () => {
      native({ "plugin:autostart|is_enabled": () => Promise.reject("no") });
      view.render(
        <StoreProvider store={store}>
          <UpdatesSection ports={ports} />
        </StoreProvider>,
      );
      await settle();
      expect(launchBox().checked).toBe(false);
      expect(launchBox().disabled).toBe(true);
      expect(text()).toContain(LAUNCH_READ_ERROR);
    });
  });
});
