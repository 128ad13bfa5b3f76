// A screenplay as its writing app shows it: Final Draft draws scene headings, character cues and
// transitions in capitals whatever was typed. Only what the writer sees is raised; the text as
// stored is what unit ids, hashes and uploads are made from, so it is never changed.
const SHOWN_IN_CAPITALS = new Set(["SceneHeading", "Character", "Transition"]);

export function inCapitals(text: string): string {
  return text.toLocaleUpperCase("en-US");
}

// The text of a paragraph of the given role, as the script shows it.
export function asScriptShows(text: string, role: string | null | undefined): string {
  return role && SHOWN_IN_CAPITALS.has(role) ? inCapitals(text) : text;
}

// A scene's title, which in a script is its heading.
export function sceneTitleShown(title: string, script: boolean): string {
  return script ? inCapitals(title) : title;
}

// The character a cue names: the cue without its extensions ("(V.O.)", "(CONT'D)"), the dual
// dialogue mark and the spacing, in capitals, so "Ada", "ADA (V.O.)" and "ADA (CONT'D)" are one.
export function cueCharacter(cue: string): string {
  const name = cue
    .replace(/\^\s*$/, "")
    .replace(/(\s*\([^()]*\))+\s*$/, "")
    .replace(/\s+/g, " ")
    .trim();
  return inCapitals(name === "" ? cue.trim() : name);
}
