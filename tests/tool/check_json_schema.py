#!/usr/bin/python3
"""Every command's --json output against docs/legacy-video.schema.json.

Runs the tool on a table of command lines (each command on profiles and
real ROMs, done, failed and refused) and validates each JSON object with
Debian's python3-jsonschema. The schema allows no field it does not
describe, so a field added without its description fails here too.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile

import jsonschema


def cases(profiles, seabios, efi, provider, scratch):
    stdvga = os.path.join(seabios, "vgabios-stdvga.bin")
    cirrus = os.path.join(seabios, "vgabios-cirrus.bin")
    out = os.path.join(scratch, "out")
    shipped = sorted(os.path.join(profiles, name) for name in os.listdir(profiles) if name.endswith(".json"))
    table = [
        # (exit status, arguments)
        (0, ["run", "--mode", "0", "--mode", "0x118", "--mode", "0", "--out", out,
             "--edid-out", os.path.join(scratch, "edid.bin")]),
        (0, ["run", "--vbe", "off"]),
        (0, ["run", "--bios", stdvga, "--mode", "0", "--driver", efi]),
        (0, ["modes", "--bios", os.path.join(profiles, "no-ddc.json"), "--edid-out", os.path.join(scratch, "none.bin")]),
        (0, ["probe", "--bios", os.path.join(seabios, "vgabios-ati.bin")]),
        (0, ["probe", "--bios", stdvga, "--vbe", "off"]),
        (0, ["probe", "--driver", provider]),
        (1, ["run", "--bios", cirrus]),
        (1, ["modes", "--bios", cirrus]),
        (1, ["probe", "--bios", cirrus]),
        (1, ["probe", "--bios", os.path.join(seabios, "vgabios-isavga.bin")]),
        (1, ["modes", "--driver", provider]),
        (2, ["run", "--mode", "big"]),
        (2, ["run", "--mode", "9999"]),
        (2, ["modes", "--colour"]),
        (2, ["probe", os.path.join(scratch, "missing.json")]),
        (2, ["probe", "--monitor", os.path.join(profiles, "default.json")]),
    ]
    for profile in shipped:
        table += [(0, ["modes", "--bios", profile]), (0, ["probe", profile])]
    return table


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--schema", required=True)
    parser.add_argument("--profiles", required=True)
    parser.add_argument("--seabios", required=True)
    parser.add_argument("--efi", required=True)
    parser.add_argument("--provider", required=True)
    args = parser.parse_args()

    with open(args.schema) as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)

    failures = 0
    seen = set()
    with tempfile.TemporaryDirectory() as scratch:
        for status, words in cases(args.profiles, args.seabios, args.efi, args.provider, scratch):
            line = " ".join(words)
            result = subprocess.run([args.tool] + words + ["--json"], capture_output=True, text=True)
            problems = []
            if result.returncode != status:
                problems.append(f"exit status {result.returncode}, expected {status}: {result.stderr.strip()}")
            try:
                report = json.loads(result.stdout)
            except json.JSONDecodeError as error:
                problems.append(f"standard output is not JSON: {error}")
                report = None
            if report is not None:
                for error in sorted(validator.iter_errors(report), key=lambda e: list(e.absolute_path)):
                    where = "/".join(str(part) for part in error.absolute_path) or "(top)"
                    problems.append(f"{where}: {error.message[:300]}")
                if report.get("exitStatus") != result.returncode:
                    problems.append(f"exitStatus {report.get('exitStatus')} but the tool exited {result.returncode}")
                seen.add(report.get("command"))
            if problems:
                failures += 1
                print(f"FAIL legacy-video {line} --json")
                for problem in problems:
                    print(f"  {problem}")
            else:
                print(f"ok   legacy-video {line} --json")
    missing = set(schema["properties"]["command"]["enum"]) - seen
    if missing:
        print(f"FAIL no case for the commands {sorted(missing)}")
        failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
