#!/usr/bin/env python3
"""The include graph of the driver's folders, from the #include lines.

The floors, from the entry point down:

    driver/       entry point, binding, child device
    modes/        the shared mode services (QueryMode, SetMode), the VBE probe
    linear/ vga/  the two back-ends, below the mode services and not beside
                  each other
    device/       what every floor above shares: the device context, its
                  constructor and destructor, the back-end table, the Blt
                  argument check
    firmware/     the Legacy BIOS calls and the firmware library
    include/hw/   the hardware's definitions (VBE, VGA, PCI)
    include/efi/  our UEFI definitions

A file may include files of its own folder and of the floors below it,
never one of a floor above it or beside it, and nothing outside these
folders (sim/, emu/, provider/, tools/, tests/, bench/ are not the
driver's). There is no exception list. No file reaches itself through its
includes, no unit (a header and the source of the same name) reaches
itself through the units it includes, and no folder reaches itself through
the folders it includes.

Exit status 0 when the graph keeps to this, 1 with every breach named.
"""

import argparse
import os
import re
import sys
import tempfile

FLOORS = [
    ("driver",),
    ("modes",),
    ("linear", "vga"),
    ("device",),
    ("firmware",),
    ("include/hw",),
    ("include/efi", "include"),
]
LEVEL = {folder: level for level, floor in enumerate(FLOORS) for folder in floor}
ORDER = " > ".join(", ".join(f + "/" for f in floor) for floor in FLOORS)
# Folders of the tree that are not the driver's: never included from it.
OUTSIDE = ("sim", "emu", "provider", "tools", "tests", "bench", "third_party", "cmake", "docs", "profiles")
SUFFIXES = (".h", ".cpp", ".c")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)


def folder(path):
    """The floor folder of a path relative to the root: its first part, or
    include/ and its first sub-folder."""
    parts = path.split("/")
    if parts[0] == "include":
        return "include/" + parts[1] if len(parts) > 2 else "include"
    return parts[0]


def driver_files(root):
    for top in sorted(LEVEL):
        base = os.path.join(root, top)
        if not os.path.isdir(base):
            continue
        for directory, folders, files in os.walk(base):
            folders.sort()
            for name in sorted(files):
                path = os.path.relpath(os.path.join(directory, name), root).replace(os.sep, "/")
                # include/ itself holds include/efi/ and include/hw/: each
                # file once, under its own floor.
                if name.endswith(SUFFIXES) and folder(path) == top:
                    yield path


def resolve(root, path, target, quoted):
    """Where an include leads, relative to the root, or None: beside the
    including file (quotes only), then from the root, then from include/."""
    candidates = [os.path.join(os.path.dirname(path), target)] if quoted else []
    candidates += [target, os.path.join("include", target)]
    for candidate in candidates:
        normal = os.path.normpath(candidate).replace(os.sep, "/")
        if not normal.startswith("../") and os.path.isfile(os.path.join(root, normal)):
            return normal
    return None


def read_graph(root):
    """{file: [(target as written, resolved path or None, quoted)]}"""
    graph = {}
    for path in driver_files(root):
        with open(os.path.join(root, path), encoding="utf-8") as source:
            found = INCLUDE.findall(source.read())
        graph[path] = [(target, resolve(root, path, target, kind == '"'), kind == '"') for kind, target in found]
    return graph


def include_breach(path, target, resolved, quoted):
    written = target.split("/")[0]
    if written in OUTSIDE or (resolved is not None and folder(resolved) not in LEVEL):
        where = written if written in OUTSIDE else folder(resolved)
        return (f"{path}: includes {target}, from {where}/, which is not the driver's "
                "(the driver's folders include only each other and include/)")
    if resolved is None:
        # An angle include that is not in the tree is the compiler's own
        # (<emmintrin.h>); a quoted one must exist.
        return f"{path}: includes {target}, which does not exist" if quoted else None
    source, destination = folder(path), folder(resolved)
    if destination == source:
        return None
    if LEVEL[destination] < LEVEL[source]:
        return f"{path}: includes {target}, a floor above {source}/ ({ORDER})"
    if LEVEL[destination] == LEVEL[source]:
        return f"{path}: includes {target}, beside {source}/ on the same floor ({ORDER})"
    return None


def edges(graph):
    """The file graph restricted to the driver's own files."""
    return {path: [resolved for _, resolved, _ in targets if resolved in graph] for path, targets in graph.items()}


def cycles(graph, what):
    found = []
    state = {}

    def visit(node, stack):
        state[node] = "open"
        stack.append(node)
        for target in sorted(graph.get(node, ())):
            if state.get(target) == "open":
                loop = stack[stack.index(target):] + [target]
                found.append(f"{what} cycle: " + " -> ".join(loop))
            elif target not in state:
                visit(target, stack)
        stack.pop()
        state[node] = "done"

    for node in sorted(graph):
        if node not in state:
            visit(node, [])
    return found


def unit(path):
    """A header and the source of the same name are one unit."""
    return os.path.splitext(path)[0]


def unit_graph(files):
    units = {}
    for path, targets in files.items():
        units.setdefault(unit(path), set()).update(unit(t) for t in targets if unit(t) != unit(path))
    return units


def folder_graph(files):
    folders = {}
    for path, targets in files.items():
        folders.setdefault(folder(path), set()).update(folder(t) for t in targets if folder(t) != folder(path))
    return folders


def breaches(graph):
    found = []
    for path, targets in sorted(graph.items()):
        for target, resolved, quoted in targets:
            breach = include_breach(path, target, resolved, quoted)
            if breach:
                found.append(breach)
    files = edges(graph)
    found.extend(cycles(files, "include"))
    found.extend(cycles(unit_graph(files), "unit"))
    found.extend(cycles(folder_graph(files), "folder"))
    return found


# A small tree that keeps every rule, and breaches planted in it one at a
# time: each must be reported, with the message that names it.
CLEAN_TREE = {
    "driver/entry.cpp": '#include "driver/binding.h"\n',
    "driver/binding.h": '#include "device/context.h"\n',
    "driver/binding.cpp": '#include "driver/binding.h"\n#include "driver/child.h"\n',
    "driver/child.h": '#include "device/context.h"\n',
    "driver/child.cpp": '#include "driver/child.h"\n#include "modes/services.h"\n',
    "modes/services.h": '#include "device/context.h"\n',
    "modes/services.cpp": '#include "modes/services.h"\n#include "linear/blt.h"\n#include "vga/planar.h"\n',
    "linear/blt.h": '#include "device/context.h"\n',
    "linear/blt.cpp": '#include "linear/blt.h"\n#include "firmware/lib.h"\n#include <emmintrin.h>\n',
    "vga/planar.h": '#include "device/context.h"\n#include "hw/vga.h"\n',
    "vga/planar.cpp": '#include "vga/planar.h"\n',
    "device/context.h": '#include "firmware/lib.h"\n#include "hw/vbe.h"\n',
    "device/context.cpp": '#include "device/context.h"\n',
    "firmware/lib.h": '#include "efi/base.h"\n',
    "include/efi/base.h": "",
    "include/hw/vbe.h": '#include "efi/base.h"\n',
    "include/hw/vga.h": "",
}
for outside in ("sim", "emu", "provider", "tools", "tests", "bench"):
    CLEAN_TREE[f"{outside}/other.h"] = ""

NOT_THE_DRIVERS = "which is not the driver's"
PLANTS = [
    ("an upward include", "linear/blt.h", "modes/services.h", "linear/blt.h: includes modes/services.h, a floor above"),
    ("an upward include from the ground", "device/context.h", "vga/planar.h",
     "device/context.h: includes vga/planar.h, a floor above"),
    ("an upward include from include/", "include/efi/base.h", "hw/vga.h",
     "include/efi/base.h: includes hw/vga.h, a floor above"),
    ("a sideways include linear/ -> vga/", "linear/blt.cpp", "vga/planar.h",
     "linear/blt.cpp: includes vga/planar.h, beside linear/"),
    ("a sideways include vga/ -> linear/", "vga/planar.cpp", "linear/blt.h",
     "vga/planar.cpp: includes linear/blt.h, beside vga/"),
    ("an include that does not exist", "driver/entry.cpp", "modes/gone.h",
     "driver/entry.cpp: includes modes/gone.h, which does not exist"),
    ("a file cycle", "modes/services.h", "modes/services.h", "include cycle: modes/services.h -> modes/services.h"),
    ("a unit cycle", "driver/child.cpp", "driver/binding.h", "unit cycle: driver/binding -> driver/child -> driver/binding"),
] + [(f"an include of {outside}/", "driver/entry.cpp", f"{outside}/other.h",
      f"driver/entry.cpp: includes {outside}/other.h, from {outside}/, {NOT_THE_DRIVERS}")
     for outside in ("sim", "emu", "provider", "tools", "tests", "bench")] + [
    ("an angle include of sim/", "vga/planar.cpp", "<sim/other.h>",
     f"vga/planar.cpp: includes sim/other.h, from sim/, {NOT_THE_DRIVERS}"),
    ("an include of a file of tests/ that does not exist", "device/context.cpp", "tests/absent.h",
     f"device/context.cpp: includes tests/absent.h, from tests/, {NOT_THE_DRIVERS}"),
]


def breaches_of(files):
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "w", encoding="utf-8") as out:
                out.write(text)
        return breaches(read_graph(root))


def self_test():
    failed = False
    clean = breaches_of(CLEAN_TREE)
    if clean:
        print("self-test: the clean tree was reported:", clean)
        failed = True
    for what, path, target, expected in PLANTS:
        files = dict(CLEAN_TREE)
        line = f"#include {target}\n" if target.startswith("<") else f'#include "{target}"\n'
        files[path] = files[path] + line
        found = breaches_of(files)
        if not any(breach.startswith(expected) for breach in found):
            print(f"self-test: {what} ({path} -> {target}) was not reported as '{expected}'; got: {found}")
            failed = True
        else:
            print(f"self-test: {what} is reported")
    return 1 if failed else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("root", nargs="?", default=os.path.join(os.path.dirname(__file__), "..", ".."))
    parser.add_argument("--self-test", action="store_true")
    args = parser.parse_args()
    if args.self_test:
        return self_test()
    graph = read_graph(os.path.abspath(args.root))
    found = breaches(graph)
    for line in found:
        print(line)
    if found:
        return 1
    folders = folder_graph(edges(graph))
    print("folder edges:", ", ".join(f"{a}/ -> {b}/" for a in sorted(folders) for b in sorted(folders[a])))
    print(f"{len(graph)} files; no include, unit or folder cycle; every include on its floor or below it")
    return 0


if __name__ == "__main__":
    sys.exit(main())
