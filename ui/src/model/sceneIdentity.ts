// Final Draft scenes that lose their findings when a positional id changes.

export interface SceneIdentityChange {
  deletedExternalId: string;
  deletedHeading: string;
  deletedOrderIndex: number;
  adjacentCreatedHeadings: string[];
}

interface ChangedUnit {
  external_id: string;
  title: string;
  order_index: number;
  operation: string;
}

// Scenes without a scene number are keyed on their position, so moving one looks like a delete
// next to a create, and its findings would silently go with the old id.
const POSITIONAL_SCENE = "fdx-scene-o-";

export function fdxSceneIdentityChanges(changedUnits: readonly ChangedUnit[]): SceneIdentityChange[] {
  const creates = changedUnits.filter((u) => u.operation === "create" && u.external_id.startsWith(POSITIONAL_SCENE));
  if (creates.length === 0) return [];
  const out: SceneIdentityChange[] = [];
  for (const d of changedUnits) {
    if (d.operation !== "delete" || !d.external_id.startsWith(POSITIONAL_SCENE)) continue;
    const neighbours = creates.filter((c) => Math.abs(c.order_index - d.order_index) <= 1);
    if (neighbours.length === 0) continue;
    out.push({
      deletedExternalId: d.external_id,
      deletedHeading: d.title,
      deletedOrderIndex: d.order_index,
      adjacentCreatedHeadings: neighbours.map((n) => n.title),
    });
  }
  return out;
}

export function sceneIdentityNoticeKey(path: string, change: Pick<SceneIdentityChange, "deletedExternalId">): string {
  return `${path}::${change.deletedExternalId}`;
}
