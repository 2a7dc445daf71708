#!/usr/bin/python3
"""The examples in README.md and docs/*.md, from real runs of legacy-video.

An example is a fenced block right after a marker line:

    <!-- example: probe --bios profiles/vbe20.json | lines=1:14,-3: -->

The marker names one or more commands (separated by " ;; "), each with
options after "|":

    lines=A:B,...  the output lines to show, 1-based and inclusive; a
                   negative number counts from the end, an empty bound is
                   the start or the end; "..." stands for what is left out
    stderr         show standard error (the one line of a refusal)
    status=N       the exit status the command must have (default 0)
    json           the output is JSON: arrays are cut to their first item
                   and long hex strings to 32 digits; the build's commit
                   shows as "<commit>"

A table of the JSON schema's fields, generated from the descriptions in
the schema, sits between these two lines:

    <!-- schema: docs/legacy-video.schema.json -->
    <!-- end schema -->

The commands run in a scratch folder in which profiles/, docs/ and
build/efi/ are the repository's and the build's, so that the paths in the
examples are the ones a user in the repository types.

    refresh_examples.py --tool build/bin/legacy-video --efi build/efi --write
    refresh_examples.py --tool build/bin/legacy-video --efi build/efi --check

--check fails (and shows the difference) when an example is not what the
tool prints today; --write puts what it prints in place.
"""
import argparse
import difflib
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile

MARKER = re.compile(r"^<!-- example: (.*) -->$")
SCHEMA = re.compile(r"^<!-- schema: (.*) -->$")
SCHEMA_END = "<!-- end schema -->"
SHOWN = "build/bin/legacy-video"
HEX = re.compile(r"^[0-9a-f]{34,}$")


def parse_lines(spec, count):
    keep = []
    for part in spec.split(","):
        first, _, last = part.partition(":")
        def bound(text, default):
            if text == "":
                return default
            value = int(text)
            return count + value + 1 if value < 0 else value
        start = bound(first, 1)
        end = bound(last, count) if ":" in part else start
        keep.extend(range(max(start, 1), min(end, count) + 1))
    return sorted(set(keep))


def select(lines, spec):
    if spec is None:
        return lines
    keep = parse_lines(spec, len(lines))
    shown = []
    previous = 0
    for number in keep:
        if number != previous + 1:
            line = lines[number - 1]
            shown.append(line[: len(line) - len(line.lstrip())] + "...")
        shown.append(lines[number - 1])
        previous = number
    if previous != len(lines) and keep:
        shown.append("...")
    return shown


def trim_json(value, top=True):
    if isinstance(value, dict):
        trimmed = {key: trim_json(item, False) for key, item in value.items()}
        if top and isinstance(trimmed.get("tool"), dict):
            trimmed["tool"]["commit"] = "<commit>"
        return trimmed
    if isinstance(value, list):
        return [trim_json(item, False) for item in value[:1]] + (["..."] if len(value) > 1 else [])
    if isinstance(value, str) and HEX.match(value):
        return value[:32] + "..."
    return value


def run_one(segment, tool, scratch):
    command, _, options_text = segment.partition("|")
    options = {}
    for word in options_text.split():
        name, _, value = word.partition("=")
        options[name] = value
    words = shlex.split(command)
    result = subprocess.run([tool] + words, cwd=scratch, capture_output=True, text=True)
    expected = int(options.get("status", "0"))
    if result.returncode != expected:
        raise RuntimeError(f"legacy-video {command.strip()}: exit status {result.returncode}, expected {expected}:\n"
                           f"{result.stderr}")
    text = result.stderr if "stderr" in options else result.stdout
    if "json" in options:
        text = json.dumps(trim_json(json.loads(text)), indent=2)
    lines = select(text.rstrip("\n").split("\n"), options.get("lines"))
    return [f"$ {SHOWN} {command.strip()}"] + lines


def schema_table(root, relative):
    with open(os.path.join(root, relative)) as f:
        schema = json.load(f)
    rows = ["| Field | Meaning |", "|---|---|"]
    for name, field in schema["properties"].items():
        rows.append(f"| `{name}` | {field['description']} |")
    rows.append(f"| (an EDID object) | {schema['$defs']['edid']['description']} |")
    return rows


def refresh(path, tool, scratch):
    with open(path) as f:
        old = f.read().split("\n")
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    new = []
    i = 0
    while i < len(old):
        line = old[i]
        new.append(line)
        table = SCHEMA.match(line)
        if table:
            end = old.index(SCHEMA_END, i)
            new.extend(schema_table(root, table.group(1)))
            new.append(SCHEMA_END)
            i = end + 1
            continue
        match = MARKER.match(line)
        if not match:
            i += 1
            continue
        fence = old[i + 1]
        if not fence.startswith("```"):
            raise RuntimeError(f"{path}:{i + 2}: an example marker must be followed by a fenced block")
        end = i + 2
        while not old[end].startswith("```"):
            end += 1
        new.append(fence)
        for segment in match.group(1).split(" ;; "):
            new.extend(run_one(segment, tool, scratch))
        new.append(old[end])
        i = end + 1
    return old, new


def scratch_folder(root, efi):
    scratch = tempfile.mkdtemp(prefix="legacy-video-docs-")
    os.symlink(os.path.join(root, "profiles"), os.path.join(scratch, "profiles"))
    os.symlink(os.path.join(root, "docs"), os.path.join(scratch, "docs"))
    os.makedirs(os.path.join(scratch, "build"))
    os.symlink(os.path.abspath(efi), os.path.join(scratch, "build", "efi"))
    return scratch


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--efi", required=True, help="the build's efi folder")
    mode = parser.add_mutually_exclusive_group(required=True)
    mode.add_argument("--check", action="store_true")
    mode.add_argument("--write", action="store_true")
    args = parser.parse_args()
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    tool = os.path.abspath(args.tool)
    files = [os.path.join(root, "README.md")] + sorted(
        os.path.join(root, "docs", name) for name in os.listdir(os.path.join(root, "docs")) if name.endswith(".md"))
    stale = 0
    for path in files:
        scratch = scratch_folder(root, args.efi)
        try:
            old, new = refresh(path, tool, scratch)
        finally:
            subprocess.run(["rm", "-rf", scratch])
        if old == new:
            continue
        relative = os.path.relpath(path, root)
        if args.write:
            with open(path, "w") as f:
                f.write("\n".join(new))
            print(f"refreshed {relative}")
        else:
            stale += 1
            sys.stdout.writelines(difflib.unified_diff([l + "\n" for l in old], [l + "\n" for l in new],
                                                       relative, relative + " (as the tool prints it now)"))
    if stale:
        print("\nThe examples above are not what the tool prints; `make docs` puts the real output in place.")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
