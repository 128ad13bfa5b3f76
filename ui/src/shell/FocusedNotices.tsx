// The banners of the focused manuscript above the shell's content: Final Draft scenes that lose
// their findings because they are keyed on their position, and items whose text used a code page
// that could not be read.
import { useStore } from "zustand";

import { Button } from "../components/Button";
import { Icon } from "../components/icons";
import { openExternal } from "../model/links";
import { SCENE_IDENTITY_HELP_ANCHOR } from "../model/labels";
import { sceneIdentityNoticeKey, type SceneIdentityChange } from "../model/sceneIdentity";
import { Banner } from "../notices/Banner";
import { helpCentreUrl } from "../notices/catalogue";
import { codePageCaveatsOf, focusedSourcePath, sceneIdentityChangesOf } from "../store/appStore";
import type { CodePageCaveat } from "../store/records";
import { useAppStoreApi } from "../store/context";

export const SCENE_IDENTITY_TITLE = "This scene is getting a new identity, and its findings will not carry over";
export const SCENE_IDENTITY_BODY =
  "has no scene Number in Final Draft, so Quenbrix keys it on its position and heading. Editing that heading \u2014 or inserting or removing a scene ahead of it \u2014 makes it a different unit: the old one is removed from Quenbrix and a new one created, and the findings recorded against the old one are removed with it.";
export const SCENE_IDENTITY_NEIGHBOURS_TAIL =
  ". Which of them (if any) holds this scene's text is not something Quenbrix can tell from the file, so it does not guess \u2014 the findings above are gone either way.";
export const CODE_PAGE_HELP_ANCHOR = "rtf.code_page_warning";

const NO_CHANGES: SceneIdentityChange[] = [];
const NO_CAVEATS: CodePageCaveat[] = [];

export const WarningIcon = () => <Icon name="warning" />;

function WhyButton({ anchor }: { anchor: string }) {
  return (
    <Button variant="outline" size="sm" onClick={() => openExternal(helpCentreUrl(anchor))}>
      Why did this happen?
    </Button>
  );
}

export function SceneIdentityNoticeList() {
  const store = useAppStoreApi();
  const path = useStore(store, focusedSourcePath);
  const all = useStore(store, (s) => (path ? sceneIdentityChangesOf(s, path) : NO_CHANGES));
  const dismissed = useStore(store, (s) => s.dismissedSceneIdentityNotices);
  if (!path) return null;
  const changes = all.filter((c) => !dismissed.includes(sceneIdentityNoticeKey(path, c)));
  if (changes.length === 0) return null;
  return (
    <>
      {changes.map((change) => (
        <Banner
          key={change.deletedExternalId}
          tone="neutral"
          icon={<WarningIcon />}
          title={SCENE_IDENTITY_TITLE}
          body={
            <>
              <p>
                {change.deletedHeading ? <span className="font-medium">{change.deletedHeading}</span> : <em>(no heading recorded)</em>} {SCENE_IDENTITY_BODY}
              </p>
              {change.adjacentCreatedHeadings.length > 0 ? (
                <p>{`New scenes in this sync at a neighboring position: ${change.adjacentCreatedHeadings.join(" \u00b7 ")}${SCENE_IDENTITY_NEIGHBOURS_TAIL}`}</p>
              ) : null}
            </>
          }
          action={
            <>
              <Button size="sm" onClick={() => store.getState().dismissSceneIdentityNotice(path, change.deletedExternalId)}>
                Dismiss
              </Button>
              <WhyButton anchor={SCENE_IDENTITY_HELP_ANCHOR} />
            </>
          }
        />
      ))}
    </>
  );
}

export function CodePageCaveatNoticeList() {
  const store = useAppStoreApi();
  const path = useStore(store, focusedSourcePath);
  const caveats = useStore(store, (s) => (path ? codePageCaveatsOf(s, path) : NO_CAVEATS));
  if (!path || caveats.length === 0) return null;
  return (
    <>
      {caveats.map((caveat, i) => (
        <Banner
          key={`${caveat.externalId}:${i}`}
          tone="neutral"
          icon={<WarningIcon />}
          title={caveat.title || "(no title recorded)"}
          body={<p>Some characters in this item could not be read: unsupported code page {caveat.codePage}.</p>}
          action={<WhyButton anchor={CODE_PAGE_HELP_ANCHOR} />}
        />
      ))}
    </>
  );
}
