// The process binding, loaded only when a restart is wanted.
import { invoke } from "./bridge";

export async function exit(code = 0): Promise<void> {
  await invoke("plugin:process|exit", { code });
}

export async function relaunch(): Promise<void> {
  await invoke("plugin:process|restart");
}
