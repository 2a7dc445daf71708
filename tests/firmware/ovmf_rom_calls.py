#!/usr/bin/env python3
"""Counts what every ROM call costs in real UEFI firmware, on every QEMU card with a SeaBIOS ROM.

OVMF (no CSM) boots under QEMU's software emulation once per card. Its shell
runs OvmfRomCallsTest.efi, which starts LegacyBiosProvider.efi with its
per-call trace on QEMU's debug console (port 402h) and LegacyVideo.efi, has
the driver probe the card, sets every GOP mode (checking each time that the
mode set cleared the frame buffer) and stops the driver. The harness reads
the trace: every call must return, and none may run more instructions or
port accesses than the budgets below, with no allocation by the emulator
during an INT 10h call. The budgets are counts, not times, so that the test
does not depend on the machine's speed; they are set so that a call stays
well within 0.5 s under software emulation, where the core runs one to two
million instructions a second and each port access to the card is an exit
into QEMU's device model. The wall time of each call, from the trace, is
reported but not judged.

Cards: std, cirrus, qxl, virtio and vmware by -vga, ati-vga as a device
(the firmware has no driver for it). bochs-display is no VGA controller
(class 0380h), which the provider does not take; ramfb and isavga are no
PCI devices. The logs stay in <work>/<card>/ (serial.log, debug.log) with a
summary per INT 10h function in summary.txt.
"""

import argparse
import os
import re
import select
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ovmf_load  # noqa: E402  (the QEMU command, console cleaning)
import ovmf_session  # noqa: E402  (the firmware files, the disk)

APP = "OvmfRomCallsTest.efi"
STARTUP = ["fs0:", APP, "reset -s"]
CARDS = {
    "std": ["-vga", "std"],
    "cirrus": ["-vga", "cirrus"],
    "qxl": ["-vga", "qxl"],
    "virtio": ["-vga", "virtio"],
    "vmware": ["-vga", "vmware"],
    "ati": ["-vga", "none", "-device", "ati-vga"],
}
RUN_SECONDS = 240
INT10_INSTRUCTIONS = 200_000
INT10_PORT_ACCESSES = 5_000
INT10_CARD_MEMORY_ACCESSES = 100_000
INIT_INSTRUCTIONS = 1_000_000
INIT_PORT_ACCESSES = 20_000

NAMES = {"instructions": "instructions", "ports": "port accesses", "memory": "card memory accesses"}
DONE = re.compile(r"^OVMF-ROM-CALLS-DONE (\w+)")
MODES = re.compile(r"^OVMF-ROM-CALLS connect: ok, (\d+) modes")
MODE_SET = re.compile(r"^OVMF-ROM-CALLS mode (\d+) (\d+)x(\d+): set, (\d+) samples not cleared")
TRACE = re.compile(
    r"LegacyBiosProvider: (?P<what>initialisation|INT 10h|INT) AX=(?P<ax>\w{4})h BX=(?P<bx>\w{4})h "
    r"CX=\w{4}h DX=\w{4}h: (?P<outcome>.*?), (?P<instructions>\d+) instructions, "
    r"(?P<ports>\d+) port accesses \(card (?P<card_ports>\d+), model \d+, absent \d+\), "
    r"(?P<memory>\d+) card memory accesses, \d+ data accesses, (?P<cleared>\d+) bytes cleared by the host, "
    r"(?P<allocations>\d+) allocations, (?P<us>\d+) us$")


def function_of(call):
    if call["what"] == "initialisation":
        return "init"
    ax = call["ax"]
    return f"{ax}h" if ax.startswith("4F") else f"{ax[:2]}xxh"


def read_trace(path):
    calls = []
    text = open(path, "rb").read().decode("latin-1") if os.path.exists(path) else ""
    for line in text.splitlines():
        m = TRACE.search(line)
        if m:
            call = m.groupdict()
            for key in ("instructions", "ports", "card_ports", "memory", "cleared", "allocations", "us"):
                call[key] = int(call[key])
            calls.append(call)
    return calls


def judge(calls):
    failures = []
    for call in calls:
        where = f"{call['what']} AX={call['ax']}h BX={call['bx']}h"
        if call["outcome"].startswith("stopped"):
            failures.append(f"{where} {call['outcome']}")
        init = call["what"] == "initialisation"
        limits = [("instructions", INIT_INSTRUCTIONS if init else INT10_INSTRUCTIONS),
                  ("ports", INIT_PORT_ACCESSES if init else INT10_PORT_ACCESSES)]
        if not init:
            limits.append(("memory", INT10_CARD_MEMORY_ACCESSES))
        for key, limit in limits:
            if call[key] > limit:
                failures.append(f"{where}: {call[key]} {NAMES[key]} (budget {limit})")
        if not init and call["allocations"] != 0:
            failures.append(f"{where}: the emulator allocated {call['allocations']} times")
    return failures


def summary(calls):
    rows = {}
    for call in calls:
        rows.setdefault(function_of(call), []).append(call)
    lines = ["function  calls  most instructions  most port accesses  most card memory  most bytes cleared  "
             "longest (ms)  instructions/s"]
    for name, group in rows.items():
        slowest = max(group, key=lambda c: c["us"])
        rate = sum(c["instructions"] for c in group) / max(sum(c["us"] for c in group), 1)
        lines.append(f"{name:8}  {len(group):5}  {max(c['instructions'] for c in group):17}  "
                     f"{max(c['ports'] for c in group):18}  {max(c['memory'] for c in group):16}  "
                     f"{max(c['cleared'] for c in group):18}  {slowest['us'] / 1000:12.1f}  {rate:11.2f} M")
    return "\n".join(lines)


def run_card(card, work, code, template, images):
    folder, variables = ovmf_session.prepare_disk(work, template, images, STARTUP)
    command = ovmf_load.qemu_command(work, folder, code, variables)
    at = command.index("-vga")
    command[at:at + 2] = CARDS[card]
    # Room for the shadow buffer of the largest modes (5120x2160: 44 MB).
    command += ["-m", "512"]
    raw, text, key_sent, finished = b"", "", False, None
    with open(os.path.join(work, "serial.log"), "wb") as log:
        qemu = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + RUN_SECONDS
        try:
            while time.monotonic() < deadline and finished is None:
                ready, _, _ = select.select([qemu.stdout], [], [], 0.5)
                if ready:
                    chunk = os.read(qemu.stdout.fileno(), 65536)
                    if not chunk:
                        break
                    raw += chunk
                    log.write(chunk)
                    log.flush()
                text = ovmf_load.clean(raw)
                if ovmf_load.EXCEPTION.search(text):
                    break
                if not key_sent and ovmf_load.COUNTDOWN in text:
                    qemu.stdin.write(b" ")
                    qemu.stdin.flush()
                    key_sent = True
                # Whole lines only: the last one may still be arriving.
                for line in text[:text.rfind("\n") + 1].splitlines():
                    m = DONE.match(line)
                    if m:
                        finished = m.group(1)
        finally:
            qemu.kill()
            qemu.wait()
    lines = text.splitlines()
    failures = []
    if ovmf_load.EXCEPTION.search(text):
        failures.append("the firmware reported a CPU exception")
    if finished is None:
        failures.append("the application did not finish")
    elif finished != "ok":
        failures.append("the application reported a failure")
    modes = [int(m.group(1)) for m in map(MODES.match, lines) if m]
    sets = [m for m in map(MODE_SET.match, lines) if m]
    if not modes:
        failures.append("the driver did not start on the card")
    else:
        expected_sets = modes[0] if modes[0] > 1 else 0
        if len(sets) != expected_sets:
            failures.append(f"{len(sets)} mode sets reported, {expected_sets} expected")
        for m in sets:
            if m.group(4) != "0":
                failures.append(f"mode {m.group(1)} ({m.group(2)}x{m.group(3)}): {m.group(4)} samples not cleared")
    calls = read_trace(os.path.join(work, "debug.log"))
    if not any(c["what"] == "initialisation" for c in calls):
        failures.append("no initialisation in the provider's trace")
    set_calls = [c for c in calls if c["ax"] == "4F02"]
    if modes and modes[0] > 1 and len(set_calls) != modes[0] + 1:
        failures.append(f"{len(set_calls)} 4F02h calls traced, {modes[0] + 1} expected")
    failures += judge(calls)
    with open(os.path.join(work, "summary.txt"), "w") as out:
        out.write(summary(calls) + "\n")
    return failures, text, calls


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--test-app", required=True)
    parser.add_argument("--provider", required=True)
    parser.add_argument("--driver", required=True)
    parser.add_argument("--work", required=True, help="a directory for the runs and their logs")
    parser.add_argument("--card", action="append", choices=sorted(CARDS), help="default: every card")
    args = parser.parse_args()
    images = {APP: args.test_app, "LegacyBiosProvider.efi": args.provider, "LegacyVideo.efi": args.driver}
    try:
        code, template = ovmf_session.firmware_files()
    except ovmf_session.MissingPlatform as error:
        print(error)
        return 1
    if os.path.isdir(args.work):
        shutil.rmtree(args.work)
    failed = False
    for card in args.card or list(CARDS):
        work = os.path.join(args.work, card)
        os.makedirs(work)
        failures, text, calls = run_card(card, work, code, template, images)
        print(f"--- {card}: {len(calls)} ROM calls ({work}/summary.txt) ---")
        print(summary(calls))
        if failures:
            failed = True
            for failure in failures[:40]:
                print(f"FAIL ({card}): {failure}")
            print(f"--- the console's last lines ({work}/serial.log) ---")
            print("\n".join(text.splitlines()[-30:]))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
