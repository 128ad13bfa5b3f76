"""Generated Scrivener bundles for the whole-process sync runs: N Text documents directly under
the binder, each with a content.rtf of about the given size."""
import os
import uuid as uuidlib


def rtf(body: str) -> str:
    return ("{\\rtf1\\ansi\\ansicpg1252\\cocoartf2639\n{\\fonttbl\\f0\\fnil\\fcharset0 Palatino-Roman;}\n"
            "\\pard\\f0\\fs26 " + body + "}")


def paragraph_text(index: int, size: int) -> str:
    words = ("the writer kept a lantern by the window and counted the ships that came in at dusk "
             "while the harbour master wrote each name into a ledger bound in green cloth ")
    text = f"Chapter {index}. "
    while len(text) < size:
        text += words
    # A line break every few hundred characters, as RTF paragraphs.
    return "\\\n".join(text[i:i + 400] for i in range(0, size, 400))


def make_bundle(folder: str, name: str, count: int, size: int = 20_000) -> tuple[str, list[str]]:
    """Writes <folder>/<name>.scriv; answers the bundle path and the document UUIDs in order."""
    bundle = os.path.join(folder, name + ".scriv")
    data = os.path.join(bundle, "Files", "Data")
    os.makedirs(data, exist_ok=True)
    uuids = [str(uuidlib.UUID(int=i + 1)).upper() for i in range(count)]
    items = []
    for i, u in enumerate(uuids):
        items.append(f'<BinderItem UUID="{u}" Type="Text" Created="2024-01-01 10:00:00 +0100" '
                     f'Modified="2024-01-02 10:00:00 +0100">\n<Title>Chapter {i}</Title>\n</BinderItem>\n')
        os.makedirs(os.path.join(data, u), exist_ok=True)
        with open(os.path.join(data, u, "content.rtf"), "w", encoding="ascii") as f:
            f.write(rtf(paragraph_text(i, size)))
    with open(os.path.join(bundle, name + ".scrivx"), "w", encoding="utf-8") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<ScrivenerProject Identifier="BENCH-1" Version="2.0">\n'
                "<Binder>\n" + "".join(items) + "</Binder>\n</ScrivenerProject>\n")
    return bundle, uuids


def sync_line(bundle: str, epoch: int = 0, detached: bool = False) -> str:
    import json
    args = {"projectPath": bundle, "apiUrl": "https://example.invalid",
            "sourceScope": {"includeResearch": False, "includeNonCompile": False, "excludedUnitIds": []},
            "transitionEpoch": epoch}
    return ("&" if detached else "") + "sync_to_quenbrix " + json.dumps(args) + "\n"
