#!/usr/bin/env python3
"""clang-tidy on the driver's folders, with the tree's .clang-tidy files.

Every driver source the build compiles (driver/ modes/ linear/ vga/ device/
firmware/) is checked with the compile command of its host build, and the
driver's headers with it; any finding fails the run. The UEFI build's only
extra source, firmware/compiler_support.cpp, has no host compile command
and is checked with the freestanding flags that the image uses.
"""

import argparse
import concurrent.futures
import json
import os
import shutil
import subprocess
import sys

DRIVER_FOLDERS = ("driver", "modes", "linear", "vga", "device", "firmware")
# Sources the host build does not compile, with the flags the image build
# gives them (cmake/uefi_target.cmake), as far as clang-tidy needs them.
IMAGE_ONLY = {"firmware/compiler_support.cpp": ["-target", "x86_64-unknown-windows", "-ffreestanding",
                                                "-nostdlibinc", "-std=c++20", "-fno-exceptions", "-fno-rtti"]}


def driver_sources(root, build):
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as database:
        entries = json.load(database)
    sources = set()
    for entry in entries:
        path = os.path.relpath(os.path.join(entry["directory"], entry["file"]), root).replace(os.sep, "/")
        if path.split("/", 1)[0] in DRIVER_FOLDERS:
            sources.add(path)
    return sorted(sources)


def run(tidy, root, build, source):
    command = [tidy, "--quiet", "-p", build, os.path.join(root, source)]
    if source in IMAGE_ONLY:
        command = [tidy, "--quiet", os.path.join(root, source), "--"] + IMAGE_ONLY[source] + [
            "-I" + os.path.join(root, "include"), "-I" + root]
    result = subprocess.run(command, capture_output=True, text=True, check=False)
    findings = [line for line in result.stdout.splitlines() if line.strip()]
    if result.returncode != 0 and not findings:
        findings = [f"{source}: clang-tidy failed: {result.stderr.strip()}"]
    return source, findings


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build", help="a configured build tree (its compile_commands.json)")
    parser.add_argument("--root", default=os.path.normpath(os.path.join(os.path.dirname(__file__), "..", "..")))
    parser.add_argument("--clang-tidy", default="clang-tidy-14")
    parser.add_argument("-j", "--jobs", type=int, default=min(os.cpu_count() or 1, 8))
    args = parser.parse_args()
    tidy = shutil.which(args.clang_tidy)
    if tidy is None:
        print(f"{args.clang_tidy} is not installed (Debian package clang-tidy-14; make deps installs it)")
        return 1
    root = os.path.abspath(args.root)
    build = os.path.abspath(args.build)
    sources = driver_sources(root, build)
    sources += [source for source in IMAGE_ONLY if os.path.exists(os.path.join(root, source))]
    failed = False
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for source, findings in pool.map(lambda source: run(tidy, root, build, source), sources):
            for line in findings:
                print(line)
            failed = failed or bool(findings)
    if failed:
        return 1
    print(f"clang-tidy: {len(sources)} driver sources and their headers, no findings")
    return 0


if __name__ == "__main__":
    sys.exit(main())
