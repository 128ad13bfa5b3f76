// The checks' seam filled from the page's sessions for as long as it is mounted. The entry hands it
// to the shell, which mounts it once inside its sessions, so the automatic checks keep working
// whichever tab is shown.
import { useEffect } from "react";

import { connectCheckPorts, type SessionSource } from "../checks/sessionPorts";
import { useSourceSessions } from "../sync/sourceSessions";
import { useAppStoreApi } from "../store/context";

export function CheckPortsConnection({ sessions: given }: { sessions?: SessionSource }) {
  const store = useAppStoreApi();
  const provided = useSourceSessions();
  const sessions = given ?? provided;
  useEffect(() => (sessions ? connectCheckPorts(sessions, store) : undefined), [sessions, store]);
  return null;
}
