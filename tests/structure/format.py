#!/usr/bin/env python3
"""clang-format over the tree's first-party C and C++ sources.

--check names every file that clang-format would change and fails when
there is one; --apply formats them in place. The sources are the tracked
files (git ls-files) with a C or C++ suffix, outside the vendored emulator
(third_party/libx86emu-3.5/); each folder's style is its nearest
.clang-format.
"""

import argparse
import concurrent.futures
import os
import shutil
import subprocess
import sys

SUFFIXES = (".c", ".cc", ".cpp", ".h", ".hpp")
VENDORED = ("third_party/libx86emu-3.5/",)


def sources(root):
    listed = subprocess.run(["git", "-C", root, "ls-files", "-z"], capture_output=True, check=False)
    if listed.returncode == 0:
        names = [name for name in listed.stdout.decode().split("\0") if name]
    else:  # not a git work tree: every file under the root but the build trees
        names = []
        for directory, folders, files in os.walk(root):
            folders[:] = [f for f in folders if not f.startswith((".", "build"))]
            names += [os.path.relpath(os.path.join(directory, f), root) for f in files]
    return sorted(name for name in names if name.endswith(SUFFIXES) and not name.startswith(VENDORED))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    mode = parser.add_mutually_exclusive_group(required=True)
    mode.add_argument("--check", action="store_true")
    mode.add_argument("--apply", action="store_true")
    parser.add_argument("--root", default=os.path.normpath(os.path.join(os.path.dirname(__file__), "..", "..")))
    parser.add_argument("--clang-format", default="clang-format-14")
    parser.add_argument("-j", "--jobs", type=int, default=min(os.cpu_count() or 1, 8))
    args = parser.parse_args()
    tool = shutil.which(args.clang_format)
    if tool is None:
        print(f"{args.clang_format} is not installed (Debian package clang-format-14; make deps installs it)")
        return 1
    root = os.path.abspath(args.root)
    files = sources(root)

    def one(name):
        path = os.path.join(root, name)
        if args.apply:
            result = subprocess.run([tool, "--style=file", "-i", path], capture_output=True, text=True, check=False)
            return name, result.returncode != 0, result.stderr
        result = subprocess.run([tool, "--style=file", "--dry-run", "--Werror", path], capture_output=True, text=True,
                                check=False)
        return name, result.returncode != 0, ""

    differing = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for name, bad, message in pool.map(one, files):
            if bad:
                differing.append(name)
                if message:
                    print(message.strip())
    if args.apply:
        print(f"clang-format: {len(files)} files formatted" + (f", {len(differing)} failed" if differing else ""))
        return 1 if differing else 0
    for name in differing:
        print(f"{name}: not formatted (make format)")
    print(f"clang-format: {len(files) - len(differing)} of {len(files)} files formatted")
    return 1 if differing else 0


if __name__ == "__main__":
    sys.exit(main())
