#!/usr/bin/python3
"""Every command's --json output against docs/legacy-video.schema.json.

Runs the tool on a table of command lines (each command on profiles and
real ROMs, done, failed and refused; the firmware command's refusals, its
real boot being tool.FirmwareBoot's) and validates each JSON object with
Debian's python3-jsonschema; with --validate FILE only that file. The schema allows no field it does not
describe, so a field added without its description fails here too.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile

import jsonschema


def failing_set_mode_profile(profiles, scratch):
    """The default card whose BIOS fails the mode set of 4F02h 112h: a
    drawn mode whose status is an error's name."""
    with open(os.path.join(profiles, "default.json")) as f:
        profile = json.load(f)
    profile.setdefault("quirks", {})["failingSetModes"] = ["0x112"]
    path = os.path.join(scratch, "failing-set-mode.json")
    with open(path, "w") as f:
        json.dump(profile, f)
    return path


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
        (0, ["run", "--bios", failing_set_mode_profile(profiles, scratch), "--mode", "0x112", "--mode", "0x118"]),
        (0, ["run", "--bios", stdvga, "--mode", "0", "--driver", efi]),
        (0, ["modes", "--bios", os.path.join(profiles, "no-ddc.json"), "--edid-out", os.path.join(scratch, "none.bin")]),
        (0, ["probe", "--bios", os.path.join(seabios, "vgabios-ati.bin")]),
        (0, ["probe", "--bios", stdvga, "--vbe", "off"]),
        (1, ["run", "--bios", cirrus]),
        (1, ["modes", "--bios", cirrus]),
        (1, ["probe", "--bios", cirrus]),
        (1, ["probe", "--bios", os.path.join(seabios, "vgabios-isavga.bin")]),
        (1, ["modes", "--driver", provider]),
        (1, ["probe", "--driver", provider]),
        (2, ["run", "--mode", "big"]),
        (2, ["run", "--mode", "9999"]),
        (2, ["modes", "--colour"]),
        (2, ["probe", os.path.join(scratch, "missing.json")]),
        (2, ["probe", "--monitor", os.path.join(profiles, "default.json")]),
        (2, ["firmware", "--card", "hercules", "--out", os.path.join(scratch, "firmware")]),
        (2, ["firmware", "--card", "std", "--out", os.path.join(scratch, "firmware"),
             "--driver", os.path.join(profiles, "default.json")]),
        (2, ["firmware", "--card", "std", "--out", os.path.join(scratch, "firmware"), "--timeout", "0"]),
    ]
    for profile in shipped:
        table += [(0, ["modes", "--bios", profile]), (0, ["probe", profile])]
    return table


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--validate", help="check this JSON file against the schema, and nothing else")
    parser.add_argument("--tool")
    parser.add_argument("--schema", required=True)
    parser.add_argument("--profiles")
    parser.add_argument("--seabios")
    parser.add_argument("--efi")
    parser.add_argument("--provider")
    args = parser.parse_args()

    with open(args.schema) as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)
    if args.validate:
        with open(args.validate) as f:
            errors = list(validator.iter_errors(json.load(f)))
        for error in errors:
            print("/".join(str(part) for part in error.absolute_path) or "(top)", error.message[:300])
        return 1 if errors else 0

    failures = 0
    seen = set()
    statuses = set()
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
                for drawn in report.get("drawn", []):
                    statuses.add(drawn["setMode"]["status"])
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
    # The firmware command's whole report needs QEMU and OVMF, and half a
    # minute: tool.FirmwareBoot.* checks it against the schema.
    # A status by its name, for a mode set that worked and one that did not.
    if not {"EFI_SUCCESS", "EFI_DEVICE_ERROR"} <= statuses:
        print(f"FAIL the drawn modes' statuses are {sorted(statuses)}, not EFI_SUCCESS and EFI_DEVICE_ERROR")
        failures += 1
    missing = set(schema["properties"]["command"]["enum"]) - seen
    if missing:
        print(f"FAIL no case for the commands {sorted(missing)}")
        failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
