#!/usr/bin/env python3
"""Checks that the libraries stay in their layers.

Each library of src/ may link and include only libraries of lower layers (the protocol libraries only the
utilities). Two checks: the link graph CMake writes with --graphviz, and the #include lines of every source file
under src/, mapped to the library folder they live in. Inside the shell's and the user interface's libraries (app/
and ui/), the subfolders are leaves their folder uses: they include nothing of that folder itself and do not include
each other in a cycle. Prints every offence and exits 1 when there is one.

Usage: check-layers.py SOURCE_DIR BUILD_DIR
"""

import os
import re
import subprocess
import sys
import tempfile

# Lowest first; libraries of one rank may not use each other.
LAYERS = [
    ["kestro_util"],
    ["kestro_media", "halyard_model", "halyard", "vividovuvovu"],
    ["kestro_command"],
    ["kestro_loading"],
    ["kestro_streaming"],
    ["kestro_dnssd"],
    ["kestro_playback"],
    ["kestro_airplay", "kestro_cast"],
    ["kestro_ui"],
    ["kestro_shell"],
]
RANK = {name: rank for rank, names in enumerate(LAYERS) for name in names}
# The protocol libraries stand apart from the engine: they may use the utilities and nothing else of ours.
PROTOCOL = {"halyard_model": {"kestro_util"}, "halyard": {"kestro_util", "halyard_model"},
            "vividovuvovu": {"kestro_util"}}

# Source folders (relative to src/) and the library they build, most specific first.
FOLDERS = [
    ("airplay/vividovuvovu", "vividovuvovu"),
    ("cast/halyard", "halyard"),
    ("util", "kestro_util"),
    ("media", "kestro_media"),
    ("command", "kestro_command"),
    ("loading", "kestro_loading"),
    ("streaming", "kestro_streaming"),
    ("playback/dnssd", "kestro_dnssd"),
    ("playback", "kestro_playback"),
    ("airplay", "kestro_airplay"),
    ("cast", "kestro_cast"),
    ("ui", "kestro_ui"),
    ("app", "kestro_shell"),
]
# Folders whose subfolders are leaves inside the same library: the shell and the user interface.
LEAF_PARENTS = ["app", "ui"]
# halyard's model files form a library of their own inside the halyard folder.
HALYARD_MODEL = {"HYErrorDomain", "HYImage", "HYMediaItemMetadata", "HYMediaTrack", "HYMediaTextTrackStyle",
                 "HYMediaItem", "HYMediaStatus"}


def allowed(user, used):
    if user == used:
        return True
    if user in PROTOCOL:
        return used in PROTOCOL[user]
    if used in PROTOCOL:
        # Engine libraries reach the protocol libraries only from the sender layers up.
        return RANK[user] >= RANK["kestro_airplay"]
    return RANK[used] < RANK[user]


def library_of(path):
    for folder, library in FOLDERS:
        if path == folder or path.startswith(folder + "/"):
            if library == "halyard" and os.path.splitext(os.path.basename(path))[0] in HALYARD_MODEL:
                return "halyard_model"
            return library
    return None


def link_offences(source_dir, build_dir):
    with tempfile.TemporaryDirectory() as scratch:
        dot = os.path.join(scratch, "deps.dot")
        subprocess.run(["cmake", "-S", source_dir, "-B", build_dir, "--graphviz=" + dot], check=True,
                       stdout=subprocess.DEVNULL)
        with open(dot, encoding="utf-8") as f:
            text = f.read()
    names = dict(re.findall(r'"(node\d+)" \[ label = "([^"]+)"', text))
    edges = {(names[a], names[b]) for a, b in re.findall(r'"(node\d+)" -> "(node\d+)"', text)}
    offences = []
    for user, used in sorted(edges):
        if user in RANK and used in RANK and not allowed(user, used):
            offences.append(f"link: {user} -> {used}")
    # A cycle among any targets, ours or not.
    graph = {}
    for user, used in edges:
        graph.setdefault(user, set()).add(used)
    offences += cycle_offences(graph, "link cycle")
    return offences


def cycle_offences(graph, label):
    """One offence per back edge found by a depth-first walk of graph (node -> set of nodes)."""
    offences = []
    state = {}

    def visit(node, trail):
        state[node] = 1
        for nxt in sorted(graph.get(node, ())):
            if state.get(nxt) == 1:
                offences.append(f"{label}: " + " -> ".join(trail[trail.index(nxt):] + [nxt]))
            elif nxt not in state:
                visit(nxt, trail + [nxt])
        state[node] = 2

    for node in sorted(graph):
        if node not in state:
            visit(node, [node])
    return offences


def subfolder_offences(folder_edges):
    """Subfolders of LEAF_PARENTS that include their parent folder, or each other in a cycle."""
    offences = []
    for parent in LEAF_PARENTS:
        graph = {}
        for (user, used), example in sorted(folder_edges.items()):
            if not user.startswith(parent + "/"):
                continue
            if used == parent:
                offences.append(f"subfolder: {example} includes the {parent} folder it belongs to")
            elif used.startswith(parent + "/"):
                graph.setdefault(user, set()).add(used)
        offences += cycle_offences(graph, "subfolder cycle")
    return offences


def include_offences(source_dir):
    src = os.path.join(source_dir, "src")
    offences = []
    folder_edges = {}
    include = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
    for root, _, files in os.walk(src):
        for name in sorted(files):
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.relpath(os.path.join(root, name), src)
            user = library_of(path)
            if user is None:
                continue
            with open(os.path.join(src, path), encoding="utf-8", errors="replace") as f:
                for target in include.findall(f.read()):
                    if not os.path.exists(os.path.join(src, target)):
                        continue  # a generated or folder-local header
                    used = library_of(target)
                    if used and not allowed(user, used):
                        offences.append(f"include: {path} ({user}) includes {target} ({used})")
                    if used == user and os.path.dirname(path) != os.path.dirname(target):
                        folder_edges.setdefault((os.path.dirname(path), os.path.dirname(target)),
                                                f"{path} -> {target}")
    return offences + subfolder_offences(folder_edges)


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    source_dir, build_dir = sys.argv[1:]
    offences = link_offences(source_dir, build_dir) + include_offences(source_dir)
    for offence in offences:
        print(offence)
    print(f"layers: {len(offences)} offence(s)")
    return 1 if offences else 0


if __name__ == "__main__":
    sys.exit(main())
