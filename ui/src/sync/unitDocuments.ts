// Which service document belongs to which unit, told to the service with every upload and asked
// of it before a unit gets a new document: when the local mappings were lost (an emptied or
// damaged store) and the writer links the manuscript again, its units find their documents
// instead of the service holding every chapter twice.
import type { ServiceClient } from "../client/serviceClient";
import { pathFingerprint } from "../model/ids";

export interface UnitDocument {
  id: string;
  version: number | null;
}

// The keys an upload carries: the unit's external id (the source-unit report's `unit_key`) and a
// digest of the manuscript's path, since two screenplays of one project number their scenes alike.
export function unitDocumentMetadata(path: string, externalId: string): Record<string, string> {
  return { unit_key: externalId, source_key: pathFingerprint(path) };
}

// The project's documents of these units, by external id. Each document is given to one unit only.
export async function findUnitDocuments(client: ServiceClient, projectId: string, path: string, externalIds: string[]): Promise<Map<string, UnitDocument>> {
  const found = new Map<string, UnitDocument>();
  if (externalIds.length === 0) return found;
  const wanted = new Set(externalIds);
  const source = pathFingerprint(path);
  for (const d of await client.listProjectDocuments(projectId)) {
    const key = d.platformMetadata.unit_key;
    if (typeof key !== "string" || !wanted.has(key) || found.has(key) || d.platformMetadata.source_key !== source) continue;
    found.set(key, { id: d.id, version: d.version });
  }
  return found;
}
