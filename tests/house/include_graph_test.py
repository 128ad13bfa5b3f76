#!/usr/bin/env python3
"""The structure of src/ as its #include "..." lines draw it.

Each folder of src/ sits in one layer; a file may include its own folder's headers and those of a
lower layer, never of a peer or of a higher one. A subsystem's commands/ folder holds the bodies
the dispatcher calls, so it sits above every subsystem (the core's dispatcher included) and below
the composition root. The libraries are the folders with their commands/ folded in; among them
there is no cycle.

Run as `include_graph_test.py [SRC_DIR]`; CTest passes the tree's src/.
"""
import os
import re
import sys
import tempfile
import unittest

# Bottom to top. A folder that does not exist yet takes no part.
LAYERS = [
    ["common"],
    ["env"],
    ["platform"],
    ["store", "readers"],
    ["core"],
    ["diagnostics"],
    ["watch"],
    ["sync"],
    ["desktop"],
    ["commands"],  # every <subsystem>/commands
    ["app", "testing"],
    ["main"],  # src/main.cpp, the program
]

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
SOURCE_ENDINGS = (".h", ".hh", ".hpp", ".cpp", ".cc", ".in")


def folder_of(relative):
    """The node a file of src/ belongs to: its top folder, or "<top>/commands"."""
    parts = relative.split("/")
    if len(parts) == 1:
        return os.path.splitext(parts[0])[0]
    if len(parts) > 2 and parts[1] == "commands":
        return parts[0] + "/commands"
    return parts[0]


def library_of(folder):
    return folder.split("/")[0]


def layer_of(folder):
    name = "commands" if folder.endswith("/commands") else folder
    for index, layer in enumerate(LAYERS):
        if name in layer:
            return index
    return None


def read_includes(src):
    """{file: [included file]} for every source file below src, both relative to src; an include
    that names no file of src (a generated header, a system one in quotes) is left out."""
    files = {}
    for root, _, names in os.walk(src):
        for name in names:
            if name.endswith(SOURCE_ENDINGS):
                path = os.path.join(root, name)
                files[os.path.relpath(path, src).replace(os.sep, "/")] = path
    graph = {}
    for relative, path in sorted(files.items()):
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        graph[relative] = [inc for inc in INCLUDE.findall(text) if inc in files]
    return graph


def layer_faults(graph):
    faults = []
    for source, includes in graph.items():
        own = folder_of(source)
        own_layer = layer_of(own)
        if own_layer is None:
            faults.append(f"{source}: folder `{own}` has no place in the layer order")
            continue
        for included in includes:
            other = folder_of(included)
            if other == own or (other == library_of(own)):  # its own folder, or commands/ their subsystem
                continue
            other_layer = layer_of(other)
            if other_layer is None:
                continue  # said once, for the folder's own files
            if other_layer > own_layer:
                faults.append(f"{source} -> {included}: `{own}` sits below `{other}`")
            elif other_layer == own_layer and library_of(other) != library_of(own):
                faults.append(f"{source} -> {included}: `{own}` and `{other}` are peers")
    return faults


def library_cycles(graph):
    """Every cycle among the libraries, each as the list of its libraries (Tarjan's components)."""
    edges = {}
    for source, includes in graph.items():
        lib = library_of(folder_of(source))
        edges.setdefault(lib, set())
        for included in includes:
            other = library_of(folder_of(included))
            if other != lib:
                edges[lib].add(other)
                edges.setdefault(other, set())
    index, low, stack, on_stack, cycles = {}, {}, [], set(), []

    def visit(node):
        index[node] = low[node] = len(index)
        stack.append(node)
        on_stack.add(node)
        for nxt in sorted(edges[node]):
            if nxt not in index:
                visit(nxt)
                low[node] = min(low[node], low[nxt])
            elif nxt in on_stack:
                low[node] = min(low[node], index[nxt])
        if low[node] == index[node]:
            component = []
            while True:
                top = stack.pop()
                on_stack.discard(top)
                component.append(top)
                if top == node:
                    break
            if len(component) > 1:
                cycles.append(sorted(component))

    for node in sorted(edges):
        if node not in index:
            visit(node)
    return cycles


def reached_from(graph, start_files):
    """The files a body reaches: what it includes, and for each header the file that defines it
    (the .cpp of the same name), since that is the code a call into the header runs."""
    seen, todo = set(), list(start_files)
    while todo:
        f = todo.pop()
        if f in seen:
            continue
        seen.add(f)
        todo.extend(graph.get(f, []))
        stem, ending = os.path.splitext(f)
        if ending != ".cpp" and stem + ".cpp" in graph:
            todo.append(stem + ".cpp")
    return seen


# The core's headers of records and their JSON forms. A record there must be the core's own or
# shared: named by the core beyond the header and its .cpp, or by more than one other library.
# One that a single subsystem alone names belongs with that subsystem.
RECORD_HEADERS = ["core/records.h", "core/json_forms.h", "core/result_forms.h"]
DECLARED_TYPE = re.compile(r"^(?:struct|class|enum class|enum)\s+([A-Z]\w*)\s*(?:final\s*)?[:{]", re.MULTILINE)


def read_texts(src):
    texts = {}
    for root, _, names in os.walk(src):
        for name in names:
            if name.endswith(SOURCE_ENDINGS):
                path = os.path.join(root, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    texts[os.path.relpath(path, src).replace(os.sep, "/")] = f.read()
    return texts


def stray_records(texts):
    """Each record of the core's record headers that one other library alone names, as
    "<header>: <record> belongs to <library>"."""
    faults = []
    for header in RECORD_HEADERS:
        if header not in texts:
            continue
        own = {header, os.path.splitext(header)[0] + ".cpp"}
        for name in DECLARED_TYPE.findall(texts[header]):
            word = re.compile(r"\b%s\b" % re.escape(name))
            users = {library_of(folder_of(f)) for f, text in texts.items() if f not in own and word.search(text)}
            if len(users) == 1 and "core" not in users:
                faults.append(f"{header}: {name} belongs to {users.pop()}")
    return faults


README_ROW = re.compile(r"^\| `src/([a-z_]+)` \|", re.MULTILINE)


def readme_order_faults(readme):
    """How the README's table of src/ folders differs from LAYERS: the folders it names should be
    the layers' folders (commands/ and main are no row of their own), in the layers' order."""
    rows = README_ROW.findall(readme)
    expected = [name for layer in LAYERS for name in layer if name not in ("commands", "main")]
    if rows == expected:
        return []
    return [f"README rows {rows}", f"layer order {expected}"]


def write_tree(root, files):
    for relative, text in files.items():
        path = os.path.join(root, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)


class TheTree(unittest.TestCase):
    src = None

    @classmethod
    def setUpClass(cls):
        cls.graph = read_includes(cls.src)

    def test_reads_the_tree(self):
        # A wrong folder would make every check below pass on nothing.
        self.assertGreater(len(self.graph), 100)
        self.assertIn("core/app.h", self.graph["core/dispatcher.h"])

    def test_no_arrow_from_a_lower_folder_to_a_higher_one(self):
        self.assertEqual(layer_faults(self.graph), [])

    def test_no_cycle_among_the_libraries(self):
        self.assertEqual(library_cycles(self.graph), [])

    def test_the_core_holds_no_record_of_one_other_subsystem(self):
        self.assertEqual(stray_records(read_texts(self.src)), [])

    def test_the_readme_table_lists_the_folders_in_layer_order(self):
        with open(os.path.join(self.src, "..", "README.md"), encoding="utf-8") as f:
            self.assertEqual(readme_order_faults(f.read()), [])

    def test_the_sync_command_reaches_the_store_through_sync_and_below(self):
        body = []
        for f in self.graph:
            with open(os.path.join(self.src, f), encoding="utf-8", errors="replace") as text:
                if 'bind("sync_to_quenbrix"' in text.read():
                    body.append(f)
        self.assertEqual([folder_of(f) for f in body], ["sync/commands"])
        reached = reached_from(self.graph, body)
        self.assertTrue(any(f.startswith("store/") for f in reached), "the sync command no longer reaches the store")
        sync_layer = layer_of("sync")
        outside = sorted(f for f in reached
                         if folder_of(f) not in ("sync", "sync/commands") and layer_of(folder_of(f)) >= sync_layer)
        self.assertEqual(outside, [])


class TheChecks(unittest.TestCase):
    """The checks on small trees, so that a pass on the real tree means something."""

    def graph_of(self, files):
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, files)
            return read_includes(root)

    def test_each_kind_of_arrow(self):
        cases = [
            # (what, files, faults expected)
            ("down a layer", {"core/a.h": '#include "common/b.h"\n', "common/b.h": ""}, 0),
            ("within a folder", {"core/a.cpp": '#include "core/a.h"\n', "core/a.h": ""}, 0),
            ("commands to their own subsystem", {"readers/commands/c.cpp": '#include "readers/r.h"\n#include "core/d.h"\n',
                                                 "readers/r.h": "", "core/d.h": ""}, 0),
            ("up a layer", {"store/a.cpp": '#include "diagnostics/b.h"\n', "diagnostics/b.h": ""}, 1),
            ("between peers", {"store/a.cpp": '#include "readers/b.h"\n', "readers/b.h": ""}, 1),
            ("a subsystem to its commands", {"readers/a.cpp": '#include "readers/commands/c.h"\n',
                                             "readers/commands/c.h": ""}, 1),
            ("a folder with no layer", {"extra/a.cpp": '#include "common/b.h"\n', "common/b.h": ""}, 1),
            ("a name that is no file of src", {"core/a.cpp": '#include "build_info.h"\n'}, 0),
        ]
        for what, files, expected in cases:
            with self.subTest(what):
                self.assertEqual(len(layer_faults(self.graph_of(files))), expected)

    def test_finds_a_record_that_one_subsystem_alone_names(self):
        record = {"core/result_forms.h": "struct Shown {\n  int n;\n};\nstruct Kept {\n};\n"}
        cases = [
            # (what, other files, faults expected)
            ("named by one subsystem and its commands", {"desktop/a.cpp": "Shown s;", "desktop/commands/b.cpp": "Shown"}, 1),
            ("named by the core beyond its header", {"desktop/a.cpp": "Shown s;", "core/c.cpp": "Shown s;"}, 0),
            ("named by two subsystems", {"desktop/a.cpp": "Shown s;", "sync/b.cpp": "Shown s;"}, 0),
            ("its own .cpp is not the core naming it", {"core/result_forms.cpp": "Kept k;", "sync/b.cpp": "Kept k;"}, 1),
            ("a longer name is another word", {"desktop/a.cpp": "ShownAgain s;"}, 0),
        ]
        for what, files, expected in cases:
            with self.subTest(what):
                self.assertEqual(len(stray_records({**record, **files})), expected)

    def test_readme_order(self):
        def table(*names):
            return "| folder | what |\n|---|---|\n" + "".join(f"| `src/{n}` | x |\n" for n in names) + "| `config/` | y |\n"

        right = [name for layer in LAYERS for name in layer if name not in ("commands", "main")]
        cases = [
            ("the layers' order", table(*right), False),
            ("two folders swapped", table(*right[:2][::-1], *right[2:]), True),
            ("a folder left out", table(*right[1:]), True),
            ("a folder with no layer", table(*right, "extra"), True),
        ]
        for what, readme, faulty in cases:
            with self.subTest(what):
                self.assertEqual(bool(readme_order_faults(readme)), faulty)

    def test_finds_a_cycle_through_a_commands_folder(self):
        graph = self.graph_of({"core/a.cpp": '#include "store/b.h"\n', "store/b.h": "",
                               "store/c.cpp": '#include "core/commands/d.h"\n', "core/commands/d.h": ""})
        self.assertEqual(library_cycles(graph), [["core", "store"]])
        self.assertEqual(library_cycles(self.graph_of({"core/a.h": '#include "common/b.h"\n', "common/b.h": ""})), [])


if __name__ == "__main__":
    TheTree.src = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else
                                  os.path.join(os.path.dirname(__file__), "..", "..", "src"))
    unittest.main(verbosity=2)
