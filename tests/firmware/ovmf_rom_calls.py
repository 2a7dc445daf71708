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

import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ovmf_session  # noqa: E402  (the firmware files, the disk, the machine and its steps)

APP = "OvmfRomCallsTest.efi"
STARTUP = ["fs0:", APP, "reset -s"]
COUNTDOWN = "Press ESC in"
# Each card by the name of its ROM, and as ovmf_session names it.
CARDS = {
    "std": "std",
    "cirrus": "cirrus",
    "qxl": "qxl-vga",
    "virtio": "virtio-vga",
    "vmware": "vmware",
    "ati": "ati-vga",
}
# Time budgets (ovmf_session.Steps): on two busy cores the firmware
# reaches the shell's countdown in about 5 s, and the application's every
# mode set takes some seconds more (the ATI ROM's 2560x1600 modes most).
BOOT_SECONDS = 90
APP_SECONDS = 180
# Room for the shadow buffer of the largest modes (5120x2160: 44 MB).
MEMORY_MIB = 512
INT10_INSTRUCTIONS = 200_000
INT10_PORT_ACCESSES = 5_000
INT10_CARD_MEMORY_ACCESSES = 100_000
INIT_INSTRUCTIONS = 1_000_000
INIT_PORT_ACCESSES = 20_000

NAMES = {"instructions": "instructions", "ports": "port accesses", "memory": "card memory accesses"}
# The end line, whole.
DONE = re.compile(r"(?m)^OVMF-ROM-CALLS-DONE (\w+)[ \t]*\n")
MODES = re.compile(r"^OVMF-ROM-CALLS connect: ok, (\d+) modes")
MODE_SET = re.compile(r"^OVMF-ROM-CALLS mode (\d+) (\d+)x(\d+): set, (\d+) samples not cleared")
TRACE = re.compile(
    r"LegacyBiosProvider: (?P<what>initialisation|INT 10h|INT) AX=(?P<ax>\w{4})h BX=(?P<bx>\w{4})h "
    r"CX=\w{4}h DX=\w{4}h: (?P<outcome>.*?), (?P<instructions>\d+) instructions, "
    r"(?P<ports>\d+) port accesses \(card (?P<card_ports>\d+), model \d+, absent \d+\), "
    r"(?P<memory>\d+) card memory accesses, \d+ data accesses, (?P<cleared>\d+) bytes cleared by the host, "
    r"(?P<allocations>\d+) allocations, (?P<us>\d+) us, ")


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
    finished, failures = None, []
    with ovmf_session.Machine(work, CARDS[card], folder, variables, code, memory_mib=MEMORY_MIB) as machine:
        try:
            machine.expect(COUNTDOWN, BOOT_SECONDS, step="boot: the shell's startup countdown")
            machine.send(" ")  # any key but ESC starts startup.nsh without waiting
            # Whole lines only: the last one may still be arriving.
            found, _ = machine.expect(DONE, APP_SECONDS, step=f"{APP}: every mode set", what=f"{APP}'s end line")
            finished = found.group(1)
        except (TimeoutError, RuntimeError) as error:
            machine.pump(1)  # the rest of an exception dump
            failures.append(str(error))
        text = machine.text()
        steps = machine.steps.figures()
    lines = text.splitlines()
    if ovmf_session.EXCEPTION.search(text) and not any("CPU exception" in failure for failure in failures):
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
    if len(failures) > 40:
        failures[40:] = [f"... and {len(failures) - 40} more"]
    if failures:
        failures.append(f"the console's last lines ({work}/serial.log):\n" + "\n".join(text.splitlines()[-30:]))
    return failures, {"card": card, "rom_calls": len(calls), "steps": steps}


def main():
    parser = ovmf_session.harness_arguments(__doc__, "a directory for the runs and their logs")
    parser.add_argument("--test-app", required=True)
    parser.add_argument("--card", action="append", choices=sorted(CARDS), help="default: every card")
    args = parser.parse_args()
    images = {APP: args.test_app, **ovmf_session.our_images(args)}
    code, template = ovmf_session.firmware_files()
    ovmf_session.fresh_work(args.work)
    cards = args.card or list(CARDS)
    status = ovmf_session.run_side_by_side(cards, args.work,
                                           lambda card, work: run_card(card, work, code, template, images))
    for card in cards:
        path = os.path.join(args.work, card, "summary.txt")
        if os.path.exists(path):
            with open(path) as source:
                print(f"--- {card}: ROM calls ({path}) ---\n{source.read().rstrip()}")
    return status


if __name__ == "__main__":
    sys.exit(ovmf_session.exit_status(main))
