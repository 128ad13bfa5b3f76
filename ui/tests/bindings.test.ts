import { describe, expect, it } from "vitest";

import { exit, relaunch } from "../src/native/process";
import { Update, check } from "../src/native/updater";
import { recordingNative } from "./native";

describe("process binding", () => {
  it("sends restart and exit with its code", async () => {
    const calls = recordingNative(() => null);
    await relaunch();
    await exit();
    await exit(3);
    expect(calls).toEqual([
      { cmd: "plugin:process|restart", args: {} },
      { cmd: "plugin:process|exit", args: { code: 0 } },
      { cmd: "plugin:process|exit", args: { code: 3 } },
    ]);
  });
});

describe("self-update binding", () => {
  const metadata = { rid: 9, currentVersion: "0.1.24", version: "0.1.25", rawJson: {} };

  it("refuses to install before a download", async () => {
    recordingNative(() => null);
    await expect(new Update(metadata).install()).rejects.toThrow("Update.install called before Update.download");
  });

  it("sends the resource id with a progress channel and header pairs", async () => {
    const calls = recordingNative((cmd) => (cmd === "plugin:updater|check" ? metadata : null));
    const update = await check({ headers: { "X-A": "1" } });
    expect(update?.available).toBe(true);
    expect(update?.version).toBe("0.1.25");
    await update!.downloadAndInstall(() => {});
    expect(calls[0]).toEqual({ cmd: "plugin:updater|check", args: { headers: [["X-A", "1"]] } });
    expect(calls[1].cmd).toBe("plugin:updater|download_and_install");
    expect(calls[1].args.rid).toBe(9);
    expect(String(calls[1].args.onEvent)).toMatch(/^__CHANNEL__:\d+$/);
  });

  it("answers null when no update is offered", async () => {
    recordingNative(() => null);
    await expect(check()).resolves.toBeNull();
  });
});
