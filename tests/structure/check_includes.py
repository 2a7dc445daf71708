#!/usr/bin/env python3
"""The include graph of the driver's folders, from the #include lines.

The layers, from the entry point down:

    driver/   entry point, binding, child device
    modes/    the shared mode services (QueryMode, SetMode), the VBE probe
    linear/   the VBE back-end's drawing      } the back-ends, below the
    vga/      the VGA back-end                } mode services, not beside them
    firmware/ the Legacy BIOS calls and the firmware library

A file may include files of its own folder and of the folders below it,
never of a folder above it or beside it. Every layer also includes the
shared headers below, which describe the device itself: they include
nothing but efi/ headers, firmware/ and each other, so they close no cycle.
No file may reach itself through its includes.

Exit status 0 when the graph keeps to this, 1 with every breach named.
"""

import argparse
import os
import re
import sys
import tempfile

LAYERS = {"driver": 0, "modes": 1, "linear": 2, "vga": 2, "firmware": 3}
SHARED = {
    "driver/legacy_video.h",    # the device context, the mode record, the back-end table
    "driver/device_context.h",  # its one constructor and destructor, the mode-state release
    "modes/blt_arguments.h",    # the Blt argument check both back-ends make
}
ORDER = "driver/ > modes/ > linear/, vga/ > firmware/"
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def folder(path):
    return path.split("/", 1)[0]


def read_graph(root):
    graph = {}
    for layer in LAYERS:
        top = os.path.join(root, layer)
        for directory, _, files in os.walk(top):
            for name in sorted(files):
                if not name.endswith((".h", ".cpp")):
                    continue
                path = os.path.relpath(os.path.join(directory, name), root).replace(os.sep, "/")
                with open(os.path.join(root, path), encoding="utf-8") as source:
                    included = INCLUDE.findall(source.read())
                graph[path] = [target for target in included if folder(target) in LAYERS]
    return graph


def breaches(graph):
    found = []
    for path, targets in sorted(graph.items()):
        for target in targets:
            if target not in graph:
                found.append(f"{path}: includes {target}, which does not exist")
                continue
            if path in SHARED:
                if target not in SHARED and folder(target) != "firmware":
                    found.append(f"{path}: a shared header includes {target}; it may include only efi/, "
                                 "firmware/ and the other shared headers")
                continue
            if target in SHARED or folder(target) == folder(path):
                continue
            if LAYERS[folder(target)] <= LAYERS[folder(path)]:
                found.append(f"{path}: includes {target}, a layer above or beside {folder(path)}/ "
                             f"({ORDER})")
    found.extend(cycles(graph))
    return found


def cycles(graph):
    found = []
    state = {}

    def visit(path, stack):
        state[path] = "open"
        stack.append(path)
        for target in graph.get(path, []):
            if state.get(target) == "open":
                loop = stack[stack.index(target):] + [target]
                found.append("include cycle: " + " -> ".join(loop))
            elif target in graph and target not in state:
                visit(target, stack)
        stack.pop()
        state[path] = "done"

    for path in sorted(graph):
        if path not in state:
            visit(path, [])
    return found


def folder_edges(graph):
    edges = set()
    for path, targets in graph.items():
        for target in targets:
            if folder(target) != folder(path) and target not in SHARED and path not in SHARED:
                edges.add((folder(path), folder(target)))
    return sorted(edges)


def self_test():
    """A tree with one new upward include must fail, and name it."""
    files = {
        "driver/legacy_video.h": '#include "firmware/lib.h"\n',
        "firmware/lib.h": "",
        "modes/services.cpp": '#include "linear/blt.h"\n#include "driver/legacy_video.h"\n',
        "modes/services.h": "",
        "linear/blt.h": '#include "modes/services.h"\n',
        "vga/planar.cpp": '#include "driver/legacy_video.h"\n',
    }
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "w", encoding="utf-8") as out:
                out.write(text)
        found = breaches(read_graph(root))
    expected = "linear/blt.h: includes modes/services.h, a layer above or beside linear/"
    if not any(line.startswith(expected) for line in found):
        print("self-test: the upward include linear/ -> modes/ was not reported; got:", found)
        return 1
    print("self-test: an upward include is reported")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("root", nargs="?", default=os.path.join(os.path.dirname(__file__), "..", ".."))
    parser.add_argument("--self-test", action="store_true")
    args = parser.parse_args()
    if args.self_test:
        return self_test()
    graph = read_graph(args.root)
    found = breaches(graph)
    for line in found:
        print(line)
    if found:
        return 1
    print("folder edges:", ", ".join(f"{a}/ -> {b}/" for a, b in folder_edges(graph)))
    print(f"{len(graph)} files, no include cycle, every include within its layer or below it")
    return 0


if __name__ == "__main__":
    sys.exit(main())
