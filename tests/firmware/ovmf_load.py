#!/usr/bin/env python3
"""Loads the driver image in real UEFI firmware.

OVMF boots under QEMU with software emulation; its built-in shell runs a
startup.nsh from a FAT folder that loads LegacyVideo.efi, lists the drivers,
connects every controller, lists the drivers again and prints the handles.
The serial console goes to a log, which is then read for what a person at
that console would look for: the image loaded, it is a UEFI Driver Model
driver of version 0 (the lowest: a firmware's own driver for a card is
tried first), and on a machine without a CSM it claims no controller.
Any CPU exception ends the run at once and fails it.
"""

import argparse
import os
import re
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
# The firmware files, the disk, the machine and its steps, shared with the
# other firmware harnesses.
from ovmf_session import EXCEPTION, VIDEO, Machine, exit_status, firmware_files, prepare_disk  # noqa: E402

IMAGE_NAME = VIDEO

AFTER_CONNECT = "LEGACY-VIDEO-AFTER-CONNECT"
HANDLES = "LEGACY-VIDEO-HANDLES"
DONE = "LEGACY-VIDEO-DONE"
STARTUP = [
    "fs0:",
    f"load {IMAGE_NAME}",
    "drivers",
    "connect -r",
    f"echo {AFTER_CONNECT}",
    "drivers",
    f"echo {HANDLES}",
    "dh",
    f"echo {DONE}",
    "reset -s",
]

COUNTDOWN = "Press ESC in"
# Time budgets of the two steps (ovmf_session.Steps): on two busy cores
# the firmware reaches the shell's countdown in about 5 s and the script
# takes a second or two.
BOOT_SECONDS = 90
SCRIPT_SECONDS = 60
# QEMU's own default, as the image is loaded on the smallest machine.
MEMORY_MIB = 128


def prepare(work, template, image):
    if os.path.isdir(work):
        shutil.rmtree(work)
    return prepare_disk(work, template, {IMAGE_NAME: image}, STARTUP)


def boot(work, folder, code, variables):
    """Runs the firmware on the std card until the script is done, a CPU
    exception shows, QEMU exits or a step's time is up. Returns the
    console text and why it ended. The serial and debug-port logs stay in
    `work`."""
    with Machine(work, "std", folder, variables, code, extra=["-no-reboot"], memory_mib=MEMORY_MIB) as machine:
        try:
            machine.expect(COUNTDOWN, BOOT_SECONDS, step="boot: the shell's startup countdown")
            machine.send(" ")  # any key but ESC starts startup.nsh without waiting
            machine.expect(rf"(?m)^{DONE}\n", SCRIPT_SECONDS, step="startup.nsh: load, drivers, connect -r, dh",
                           what=f"the script's {DONE}")
            ended = "the script finished"
        except (TimeoutError, RuntimeError) as error:
            # A moment more for the rest of an exception dump.
            machine.pump(1)
            ended = str(error)
        return machine.text(), ended


def section(lines, start, end):
    """The lines after the echoed marker `start` up to the marker `end`."""
    try:
        first = lines.index(start) + 1
    except ValueError:
        return []
    rest = lines[first:]
    return rest[: rest.index(end)] if end in rest else rest


# drivers: handle, version, type, configuration, diagnostics, #devices,
# #children, driver name, image name.
DRIVER_ROW = re.compile(
    r"^\s*(?P<handle>[0-9A-F]+) (?P<version>[0-9A-F]{8}) (?P<type>\S) (?P<cfg>\S) (?P<diag>\S)\s+"
    r"(?P<devices>\S+)\s+(?P<children>\S+) (?P<name>.{35}) \\" + re.escape(IMAGE_NAME) + r"\s*$")


def check(text, ended, debug_text):
    failures = []
    lines = text.splitlines()
    if ended != "the script finished":
        failures.append(f"the run ended early: {ended}")
    if EXCEPTION.search(text) or EXCEPTION.search(debug_text):
        failures.append("the firmware reported a CPU exception")
    if not re.search(r"Image '.*\\" + re.escape(IMAGE_NAME) + r"' loaded at [0-9A-F]+ - Success", text):
        failures.append(f"the shell did not report {IMAGE_NAME} as loaded")
    rows = [DRIVER_ROW.match(line) for line in section(lines, AFTER_CONNECT, HANDLES)]
    rows = [row for row in rows if row]
    if len(rows) != 1:
        failures.append(f"drivers after connect -r lists {IMAGE_NAME} {len(rows)} times, not once")
    else:
        row = rows[0]
        if row["version"] != "00000000":
            failures.append(f"the driver binding's version is {row['version']}, not 00000000")
        if row["devices"] != "-" or row["children"] != "-":
            failures.append(f"without a CSM the driver claims controllers: #D {row['devices']}, #C {row['children']}")
        handle = row["handle"]
        entry = [line for line in section(lines, HANDLES, DONE) if re.match(rf"^\s*{handle}: ", line)]
        if not entry or "DriverBinding" not in entry[0] or f"LoadedImage(\\{IMAGE_NAME})" not in entry[0]:
            failures.append(f"dh does not show handle {handle} as the image with its driver binding")
        elif "2E3044AC-879F-490F-9760-BBDFAF695F50" not in entry[0]:
            failures.append(f"dh does not show the legacy BIOS marker on handle {handle}")
    return failures


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--image", required=True, help="the driver image to load")
    parser.add_argument("--work", required=True, help="a directory for the FAT folder, variables and logs")
    args = parser.parse_args()

    code, template = firmware_files()
    folder, variables = prepare(args.work, template, args.image)  # a fresh variable store every run
    log_path = os.path.join(args.work, "serial.log")
    text, ended = boot(args.work, folder, code, variables)
    debug_path = os.path.join(args.work, "debug.log")
    debug_text = open(debug_path, "rb").read().decode("latin-1") if os.path.exists(debug_path) else ""

    failures = check(text, ended, debug_text)
    if failures:
        for failure in failures:
            print(f"FAIL: {failure}")
        print(f"--- the console's last lines (all of it in {log_path}) ---")
        print("\n".join(text.splitlines()[-40:]))
        return 1
    print(f"{IMAGE_NAME} loaded in OVMF as a Driver Model driver of version 0, claimed no controller, no fault")
    return 0


if __name__ == "__main__":
    sys.exit(exit_status(main))
