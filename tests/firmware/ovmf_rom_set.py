#!/usr/bin/env python3
"""The project's test ROMs in both hosts: the legacy-video tool and real UEFI firmware.

Each test ROM (tests/roms/) is a small VBE BIOS for QEMU's standard VGA
around one step a vendor ROM takes in its initialisation: unreal mode, a
32-bit code segment, delays on the refresh toggle, on timer channels 2
and 0, on the BIOS tick count, by INT 15h AH=86h and by the time-stamp
counter; the system BIOS's services: the POST memory manager, the BIOS32
directory and the PCI BIOS's 32-bit entry with the PnP structure, the
extended BIOS data area and base memory taken by lowering 40:13h, BAR
sizing, a BAR left changed, the image read through the expansion ROM BAR,
the host bridge's registers, interrupts nobody models, the MSRs of a
write-combining mapping; three that must be stopped: two endless waits
and paging; and two ROMs the provider takes from a file (the variable
LegacyBiosProviderRom), one for a card without a ROM of its own and one
made for another device, which it refuses naming the IDs. For each, side
by side:

- the tool: `legacy-video probe --bios ROM`, its OEM string (the ROM's
  report of what it saw) and its initialisation's emulated and real time,
  or the reason the ROM was stopped;
- OVMF under QEMU with `-device VGA,romfile=ROM`: OvmfRomSetTest.efi
  starts LegacyBiosProvider.efi (its trace on the debug console) and
  LegacyVideo.efi, prints the OEM string, sets 1024x768 and draws the test
  card, which the harness checks on QEMU's screendump.

It asserts that the ROM's answers are the expected ones and the same in
both hosts, that a delay lasted at least what the ROM asked in firmware
(on the firmware's time-stamp counter, in the provider's trace, and from
outside, between the provider's debug lines) and on the tool's virtual
clock, that a wait in INT 15h took no real time in the tool, and that a ROM
that never ends its wait is stopped within the provider's time limit (2 s
by default; 1 s for one of them, set from the shell through the provider's
variable) with a message naming what it waited on, the same in both
hosts. Logs, screenshots and figures.json stay in <work>/<rom>/.
"""

import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ovmf_draw  # noqa: E402  (the test card's expected points, PPM and PNG)
import ovmf_session  # noqa: E402  (the firmware files, the disk, the machine)

APP = "OvmfRomSetTest.efi"
BOOT_SECONDS = 120
RUN_SECONDS = 120
DEFAULT_TIME_LIMIT_MS = 2000  # the provider's, per call
# A stopped call ends at the first look at the clock after the limit: the
# emulator looks every 65,536 instructions, well under a second even under
# software emulation.
STOP_SLACK_SECONDS = 1.0
# The harness stamps the provider's lines as it reads them off the debug
# console, within milliseconds; the time between two is the firmware's
# within that.
READ_SLACK_MS = 25
CARD_SIZE = (1024, 768)


class Case:
    def __init__(self, oem=None, stop=None, delay_ms=0, no_real_time=False, numbers=None, time_limit_ms=None,
                 says=(), card_rom=True, file_rom=None, file_ids=None, tool_refuses=None):
        self.oem = oem  # the OEM string's regex: a ROM that initialises
        self.stop = stop  # the stop message's regex (after "ROM initialisation: "): a ROM stopped
        self.time_limit_ms = time_limit_ms  # the provider's variable, set from the shell; None: its default
        self.delay_ms = delay_ms  # what the ROM waits in its initialisation
        self.no_real_time = no_real_time  # the tool's wait must take no real time
        self.numbers = numbers  # (group, expected, below, above): a figure both hosts give alike, not equal
        self.says = says  # (host, regex): a line the tool's report or the provider's debug port must have
        self.card_rom = card_rom  # the card's own ROM: True the case's, False none, or another test ROM's name
        self.file_rom = file_rom  # a test ROM the provider takes from the disk (LegacyBiosProviderRom)
        self.file_ids = file_ids  # (vendor, device) the file's copy is made for instead of the card's
        self.tool_refuses = tool_refuses  # the tool refuses the file's ROM, saying this


CASES = {
    "unreal": Case(oem=r"LV-TEST unreal: BAR0 [0-9A-F]{8} read 600DF00D"),
    "pm32": Case(oem=r"LV-TEST pm32: sum 500500, read back 500500"),
    "refresh": Case(oem=r"LV-TEST refresh: waited 6629 refresh toggles", delay_ms=100),
    "pit2": Case(oem=r"LV-TEST pit2: mode 0 status 000000B0, mode 1 status 000000B2", delay_ms=100),
    "pit0": Case(oem=r"LV-TEST pit0: status 00000036, counted 100 ms", delay_ms=100),
    "ticks": Case(oem=r"LV-TEST ticks: two ticks seen, 40:6C agrees with INT 1Ah", delay_ms=55),
    "int15": Case(oem=r"LV-TEST int15: waited 200000 us, CF=0, at least 3 ticks", delay_ms=200, no_real_time=True),
    # 10 MHz (the emulated time-stamp counter's rate) x 54.925 ms; a host
    # that preempts the emulator in a calibration only adds counts.
    "rdtsc": Case(oem=r"LV-TEST rdtsc: hundreds of counts in 54.9 ms (?P<tsc>\d+), waited 100 ms", delay_ms=264,
                  numbers=("tsc", 5493, -0.02, 0.15)),
    "spin_port61": Case(stop=r"budget exhausted: .* at C000:[0-9A-F]{4}, polling port 61h$"),
    # With the time limit set to 1 s through the provider's variable.
    "spin_ticks": Case(stop=r"budget exhausted: .* at C000:[0-9A-F]{4}, waiting for 40:6C to advance$",
                       time_limit_ms=1000),
    "paging": Case(stop=r"not emulated: paging \(MOV CR0 setting CR0\.PG, 80000001h\) at C000:[0-9A-F]{4}$"),
    "pmm": Case(oem=r"LV-TEST pmm: conv 00080000 scratch 00081000 aligned 00082000 found, ext read back, "
                    r"largest 0003F000, free 00 bad FF; kept block held, scratch taken back"),
    "bios32": Case(oem=r"LV-TEST bios32: \$PnP at ES:DI, sum 00, _32_ found, \$PCI AL=00 absent AL=80, "
                       r"B101h 20494350 CF=0, IDs as INT 1Ah"),
    "ebda": Case(oem=r"LV-TEST ebda: EBDA at 00009FC0 of 1 KiB, base 639 KiB, INT 12h 639, took 1 KiB at 00009F80, "
                     r"INT 12h 638; the kilobyte is intact"),
    "bars": Case(oem=r"LV-TEST bars: BAR 0 kept FF000008 1 kept 00000000 2 kept FFFFF000, BAR0 by CF8h kept FF000008"),
    "bar_left": Case(oem=r"LV-TEST bar_left: BAR0 left at FF000008; BAR0 back at its address",
                     says=[("tool", r"initialisation: .*; BAR0 left at FF000008h, put back to FD000008h"),
                           ("firmware", r"ROM initialisation: BAR0 left at FF000008h, put back to [0-9A-F]{8}h$")]),
    "rom_bar": Case(oem=r"LV-TEST rom_bar: ROM BAR size 00001000, image 0000AA55 for 11111234, sum 00, kept"),
    "host_bridge": Case(oem=r"LV-TEST host_bridge: 00:00\.0 29C08086 class 06000000, CF8h the same, write AH=88 CF=1, "
                            r"CF8h write dropped",
                        says=[("firmware", r"ROM initialisation: 2 configuration writes to other functions refused "
                                           r"\(the last: 00:00\.0 register 04h\)")]),
    "int13": Case(oem=r"LV-TEST int13: INT 13h CF=1 AH=86, INT 15h AH=C0h CF=1 AH=86, INT 1Ch CF=1 AH=12 CF=0 AH=12"),
    "msr": Case(oem=r"LV-TEST msr: CPUID EDX 00001020, APIC base FEE00900, MTRRcap 00000508, default 00000C06, "
                    r"MTRR0 00000001 mask FF000800"),
    # A card without a ROM of its own: its video BIOS from a file.
    "file": Case(oem=r"LV-TEST pmm: .*; kept block held, scratch taken back", card_rom=False, file_rom="pmm",
                 says=[("firmware", r"video ROM from the file \\video\.rom \(4096 bytes, ")]),
    # A file made for another device: refused, naming the IDs, and the
    # card's own ROM runs.
    "file_wrong": Case(oem=r"LV-TEST unreal: BAR0 [0-9A-F]{8} read 600DF00D", card_rom="unreal", file_rom="pmm",
                       file_ids=(0x1002, 0x5159),
                       says=[("firmware", r"LegacyBiosProviderRom: \\video\.rom holds a legacy image for 1002:5159, "
                                          r"not for the controller at 00:01\.0, 1234:1111 \(the vendor and the device "
                                          r"differ\): not used")],
                       tool_refuses=r"made for 0x1002:0x5159, not for this device 0x1234:0x1111"),
}
FILE_NAME = "video.rom"

TOOL_OEM = re.compile(r'^  OEM string\s+"(.*)"$', re.M)
TOOL_INIT = re.compile(r"^  initialisation: ([\d,]+) instructions, ([\d.]+) ms emulated, ([\d.]+) ms real", re.M)
TOOL_STOP = re.compile(r"the video ROM: ROM initialisation: (.*)$", re.M)
FIRMWARE_OEM = re.compile(r"OVMF-ROM-SET oem: (.*)\n")
TRACE_INIT = re.compile(r"LegacyBiosProvider: initialisation AX=\w{4}h .*?: (?P<outcome>.*?), (?P<instructions>\d+) "
                        r"instructions, .*?, (?P<us>\d+) us, (?P<rom_us>\d+) us on the ROM's clock, "
                        r"PC services: (?P<services>.*)$")
SAID_STOP = re.compile(r"LegacyBiosProvider: ROM initialisation: (.*)$")


def startup(case):
    """The shell's lines: the provider's time limit and ROM file where the
    case sets them, then the application."""
    lines = ["fs0:"]
    if case.time_limit_ms is not None:
        value = case.time_limit_ms.to_bytes(4, "little").hex().upper()
        lines.append(f"setvar LegacyBiosProviderTimeLimit -guid {ovmf_session.PROVIDER_GUID} -bs ={value}")
    if case.file_rom:
        lines.append(f'setvar LegacyBiosProviderRom -guid {ovmf_session.PROVIDER_GUID} -bs =L"\\{FILE_NAME}"')
    return lines + [APP, "reset -s"]


def made_for(rom, work, ids):
    """A copy of the ROM whose PCI data structure names other IDs, its
    checksum set again."""
    image = bytearray(open(rom, "rb").read())
    pcir = image[0x18] | image[0x19] << 8
    image[pcir + 4:pcir + 8] = ids[0].to_bytes(2, "little") + ids[1].to_bytes(2, "little")
    image[-1] = 0
    image[-1] = (-sum(image)) & 0xFF
    path = os.path.join(work, "for-other-ids.rom")
    open(path, "wb").write(image)
    return path


def run_tool(tool, rom, extra=()):
    """What the tool says of the ROM: its OEM string and initialisation
    figures, or why it stopped."""
    result = subprocess.run([tool, "probe", "--bios", rom, *extra], capture_output=True, text=True, timeout=120)
    said = {"status": result.returncode, "text": result.stdout + result.stderr}
    oem = TOOL_OEM.search(result.stdout)
    init = TOOL_INIT.search(result.stdout)
    stop = TOOL_STOP.search(result.stderr)
    if oem:
        said["oem"] = oem.group(1)
    if init:
        said["instructions"] = int(init.group(1).replace(",", ""))
        said["emulated_ms"] = float(init.group(2))
        said["real_ms"] = float(init.group(3))
    if stop:
        said["stop"] = stop.group(1)
    return said


def check_oem(host, oem, case):
    """The failures of one host's OEM string."""
    if oem is None:
        return [f"{host}: no OEM string"]
    found = re.fullmatch(case.oem, oem)
    if not found:
        return [f"{host}: OEM string {oem!r}, expected {case.oem!r}"]
    if case.numbers:
        group, expected, below, above = case.numbers
        value = int(found.group(group))
        if not expected * (1 + below) <= value <= expected * (1 + above):
            return [f"{host}: {group} {value}, expected {expected} ({below:+.0%} to {above:+.0%})"]
    return []


def same_answer(tool_oem, firmware_oem, case):
    """Whether both hosts gave the same answer (figures that may differ a
    little aside)."""
    if case.numbers:
        return True  # each was held against the expected figure
    strip = re.compile(r"BAR0 [0-9A-F]{8}")  # where the firmware put the card is its own
    return strip.sub("BAR0", tool_oem or "") == strip.sub("BAR0", firmware_oem or "")


def check_picture(machine, work):
    width, height, pixels, _ = ovmf_draw.take_picture(machine, work, "card")
    if (width, height) != CARD_SIZE:
        return [f"the display is {width}x{height}, not the ROM's 1024x768 mode"]
    return [f"picture: {miss}" for miss in ovmf_draw.compare(width, height, pixels,
                                                             ovmf_draw.expected_card(width, height))]


def firmware_figures(machine, figures):
    """The provider's lines: the initialisation's trace and, from outside,
    the time between its start and its trace line."""
    lines = machine.debug_lines()
    started = next((t for t, line in lines if line.endswith("initialisation starts")), None)
    traced = next(((t, TRACE_INIT.search(line)) for t, line in lines if TRACE_INIT.search(line)), None)
    said = next((SAID_STOP.search(line).group(1) for _, line in lines if SAID_STOP.search(line)), None)
    if traced:
        at, trace = traced
        figures["firmware_instructions"] = int(trace.group("instructions"))
        figures["firmware_ms"] = int(trace.group("us")) / 1000
        figures["firmware_rom_clock_ms"] = int(trace.group("rom_us")) / 1000
        figures["firmware_services"] = trace.group("services")
        if started is not None:
            figures["outside_ms"] = round((at - started) * 1000, 1)
    return said


def run_rom(name, work, code, template, images, tool, roms):
    case = CASES[name]
    failures = []
    figures = {}
    rom = os.path.join(roms, (case.file_rom or name) + ".rom")
    if case.file_ids:
        rom = made_for(rom, work, case.file_ids)
    said = run_tool(tool, rom, ["--pci-id", "1234:1111"] if case.file_ids else [])
    for key in ("instructions", "emulated_ms", "real_ms"):
        if key in said:
            figures[f"tool_{key}"] = said[key]
    with open(os.path.join(work, "tool.txt"), "w") as out:
        out.write(said["text"])
    files = dict(images, **({FILE_NAME: rom} if case.file_rom else {}))
    folder, variables = ovmf_session.prepare_disk(work, template, files, startup(case))
    card_rom = "" if case.card_rom is False else rom if case.card_rom is True else os.path.join(roms, case.card_rom + ".rom")
    display = ["-vga", "none", "-device", f"VGA,romfile={card_rom}"]
    firmware_oem = None
    t0 = time.monotonic()
    with ovmf_session.Machine(work, name, folder, variables, code, display=display) as machine:
        try:
            machine.expect(r"Press ESC in \d+ seconds", BOOT_SECONDS)
            machine.send(" ")  # startup.nsh at once
            if case.oem:
                firmware_oem = machine.expect(FIRMWARE_OEM, RUN_SECONDS)[0].group(1).strip()
                machine.expect(r"OVMF-ROM-SET-MARKER card", RUN_SECONDS)
                failures += check_picture(machine, work)
                machine.send(" ")
            done = machine.expect(r"OVMF-ROM-SET-DONE (\w+)\r?\n", RUN_SECONDS)[0].group(1)
            if done != ("ok" if case.oem else "failed"):
                failures.append(f"the application ended {done}")
        except (TimeoutError, RuntimeError) as error:
            failures.append(str(error))
        finally:
            failures += machine.end_failures()
            firmware_stop = firmware_figures(machine, figures)
            debug = [line for _, line in machine.debug_lines()]
    figures["seconds"] = round(time.monotonic() - t0, 1)

    if case.tool_refuses:
        if said["status"] == 0 or not re.search(case.tool_refuses, said["text"]):
            failures.append(f"tool: expected a refusal saying {case.tool_refuses!r}")
        failures += check_oem("firmware", firmware_oem, case)
        figures["oem"] = firmware_oem
    elif case.oem:
        failures += check_oem("tool", said.get("oem"), case) + check_oem("firmware", firmware_oem, case)
        if not same_answer(said.get("oem"), firmware_oem, case):
            failures.append(f"the hosts disagree: tool {said.get('oem')!r}, firmware {firmware_oem!r}")
        figures["oem"] = firmware_oem
    else:
        for host, stop in (("tool", said.get("stop")), ("firmware", firmware_stop)):
            if stop is None or not re.search(case.stop, stop):
                failures.append(f"{host}: stopped with {stop!r}, expected {case.stop!r}")
        waited_on = [s.split(", ")[-1] if s else None for s in (said.get("stop"), firmware_stop)]
        if waited_on[0] != waited_on[1]:
            failures.append(f"the hosts name different waits: tool {said.get('stop')!r}, firmware {firmware_stop!r}")
        figures["stop"] = firmware_stop
        limit_ms = case.time_limit_ms or DEFAULT_TIME_LIMIT_MS
        if "firmware_ms" in figures and figures["firmware_ms"] > limit_ms + STOP_SLACK_SECONDS * 1000:
            failures.append(f"stopped after {figures['firmware_ms']} ms, past the time limit of {limit_ms} ms")
        if case.stop.startswith("budget") and firmware_stop and "time limit" in firmware_stop:
            wanted = f"time limit of {limit_ms // 1000} s" if limit_ms % 1000 == 0 else f"time limit of {limit_ms} ms"
            if wanted not in firmware_stop:
                failures.append(f"firmware: stopped with {firmware_stop!r}, not by its {wanted}")
    if case.delay_ms:
        for key, host, slack in (("tool_emulated_ms", "the tool's virtual clock", 0),
                                 ("firmware_ms", "the firmware's clock", 0),
                                 ("outside_ms", "the harness's clock, between the provider's lines", READ_SLACK_MS)):
            if key not in figures:
                failures.append(f"no figure for the initialisation's time on {host}")
            elif figures[key] < case.delay_ms - slack:
                failures.append(f"the initialisation took {figures[key]} ms on {host}, the ROM waits {case.delay_ms} ms")
    if case.no_real_time and figures.get("tool_real_ms", 0) >= case.delay_ms / 4:
        failures.append(f"the tool's wait took {figures['tool_real_ms']} ms of real time")
    if "firmware_instructions" not in figures:
        failures.append("no initialisation in the provider's trace")
    for host, pattern in case.says:
        lines = said["text"].splitlines() if host == "tool" else debug
        if not any(re.search(pattern, line) for line in lines):
            failures.append(f"{host}: no line says {pattern!r}")
    return failures, figures


def main():
    parser = ovmf_session.harness_arguments(__doc__, "a directory for the runs and their logs")
    parser.add_argument("--test-app", required=True)
    parser.add_argument("--tool", required=True, help="the legacy-video tool")
    parser.add_argument("--roms", required=True, help="the folder of the assembled test ROMs")
    parser.add_argument("--rom", action="append", choices=sorted(CASES), help="default: every ROM")
    args = parser.parse_args()
    images = {APP: args.test_app, **ovmf_session.our_images(args)}
    code, template = ovmf_session.firmware_files()
    ovmf_session.fresh_work(args.work)
    names = args.rom or list(CASES)

    def run(name, work):
        os.makedirs(work, exist_ok=True)
        return run_rom(name, work, code, template, images, args.tool, args.roms)

    return ovmf_session.run_side_by_side(names, args.work, run)


if __name__ == "__main__":
    sys.exit(ovmf_session.exit_status(main))
