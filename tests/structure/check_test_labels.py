#!/usr/bin/env python3
"""Every test of the build tree carries exactly one of the suite's labels.

`fast` is what `make check` runs (ctest -L fast), `firmware` the boots of
real UEFI firmware under QEMU and `fuzz` the replays of the fuzz targets.
A test without a label would run in neither `make check` nor a run of the
other two labels; one with two would run twice. The names say the rest:
firmware.* tests are `firmware` ones and fuzz.* tests `fuzz` ones.
"""

import argparse
import json
import subprocess
import sys

LABELS = {"fast", "firmware", "fuzz"}
BY_NAME = {"firmware.": "firmware", "fuzz.": "fuzz"}


def test_labels(ctest, build):
    """{test name: [its labels]} as ctest lists them."""
    listing = subprocess.run([ctest, "--test-dir", build, "--show-only=json-v1"], capture_output=True, text=True,
                             check=True)
    labels = {}
    for test in json.loads(listing.stdout)["tests"]:
        found = [p["value"] for p in test.get("properties", []) if p["name"] == "LABELS"]
        labels[test["name"]] = found[0] if found else []
    return labels


def problems(labels):
    found = []
    for name, given in sorted(labels.items()):
        ours = sorted(LABELS & set(given))
        if len(ours) != 1:
            found.append(f"{name}: labels {given or 'none'}, expected one of {sorted(LABELS)}")
            continue
        for prefix, label in BY_NAME.items():
            if name.startswith(prefix) and ours[0] != label:
                found.append(f"{name}: labelled {ours[0]}, expected {label}")
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--ctest", required=True)
    parser.add_argument("--build", required=True, help="the build tree")
    args = parser.parse_args()
    labels = test_labels(args.ctest, args.build)
    found = problems(labels)
    for problem in found:
        print(f"FAIL {problem}")
    counts = {label: sum(label in given for given in labels.values()) for label in sorted(LABELS)}
    print(f"{len(labels)} tests: " + ", ".join(f"{counts[label]} {label}" for label in sorted(LABELS)))
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
