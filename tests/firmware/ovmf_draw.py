#!/usr/bin/env python3
"""Draws the test card in real UEFI firmware through the card's own video ROM.

OVMF (no CSM) boots under QEMU, once per card (-vga std, -vga cirrus). Its
shell runs OvmfDrawTest.efi, which hands the display controller to
LegacyVideo.efi on LegacyBiosProvider.efi (the card's legacy ROM in the x86
emulator), sets a mode and draws the test card through Blt. At each marker
line the harness takes QEMU's own screenshot over the monitor socket, keeps
it as PNG and compares the picture with the expected one at known points;
then it sends a key and the application goes on: the text screen after the
driver is torn down, then the VGA fallback with VBE off. Any CPU exception
fails the run, and so does a failed Blt on the test card.

The VGA fallback draws through the legacy VGA window at A0000h. OVMF's PCI
I/O refuses every memory access there (EFI_INVALID_PARAMETER: its root
bridge takes only addresses inside its MMIO aperture, although it reports
VGA memory decoding as enabled), so on OVMF the planar Blt cannot draw; it
must then say so, EFI_DEVICE_ERROR on every call and from the application's
SetMode of the fallback's one mode (set when the driver started, so this
one only clears the screen through the window), and the fallback screen
stays as the mode set left it. The application reports whether the window
is reachable; where it is, the fallback must draw without a failure and
show the test card in 16 colours.
"""

import os
import re
import struct
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ovmf_session  # noqa: E402  (the firmware files, the disk, the machine and its steps)

APP = "OvmfDrawTest.efi"
STARTUP = ["fs0:", APP, "reset -s"]
COUNTDOWN = "Press ESC in"
MARKER = re.compile(r"^OVMF-DRAW-MARKER (\w+) (\d+)x(\d+)\s*$")
# A marker or the end line, whole.
NEXT = re.compile(r"(?m)^(?:(?P<marker>OVMF-DRAW-MARKER \w+ \d+x\d+)|OVMF-DRAW-DONE (?P<done>\w+))[ \t]*\n")
SET_MODE = re.compile(r"^OVMF-DRAW set mode \d+ \(\d+x\d+\): ([0-9a-fA-F]+)\s*$")
BLT = re.compile(r"^OVMF-DRAW blt: (\d+) calls, (\d+) failed, first status ([0-9a-fA-F]+)\s*$")
WINDOW = re.compile(r"^OVMF-DRAW vga window through PCI I/O: ([0-9a-fA-F]+)\s*$")
EFI_DEVICE_ERROR = 0x8000000000000007
# Time budgets (ovmf_session.Steps): on two busy cores the firmware
# reaches the shell's countdown in about 5 s, and each picture (the first
# with the ROM's initialisation and a mode set) takes a few seconds.
BOOT_SECONDS = 90
PICTURE_SECONDS = 90
# QEMU's own default.
MEMORY_MIB = 128
# QEMU shows the card's 6-bit DAC levels scaled (63 -> 252, 42 -> 168, 21
# -> 84 or so): compare with room for that.
TOLERANCE = 12
# The mode the application picks for the card on both cards.
CARD_MODE = (1024, 768)


def write_png(path, width, height, rgb):
    """An 8-bit RGB PNG of `rgb` (rows top to bottom)."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    stride = width * 3
    raw = b"".join(b"\x00" + rgb[y * stride:(y + 1) * stride] for y in range(height))
    with open(path, "wb") as png:
        png.write(b"\x89PNG\r\n\x1a\n")
        png.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        png.write(chunk(b"IDAT", zlib.compress(raw, 6)))
        png.write(chunk(b"IEND", b""))


def read_ppm(path):
    """QEMU's screendump: binary P6, maxval 255."""
    data = open(path, "rb").read()
    fields = re.match(rb"P6\s+(\d+)\s+(\d+)\s+(\d+)\s", data)
    if not fields or int(fields.group(3)) != 255:
        raise ValueError(f"{path} is not an 8-bit P6 picture")
    width, height = int(fields.group(1)), int(fields.group(2))
    pixels = data[fields.end():fields.end() + width * height * 3]
    if len(pixels) != width * height * 3:
        raise ValueError(f"{path} is truncated")
    return width, height, pixels


def expected_card(width, height):
    """(x, y, (r, g, b), what) points of the test card the application draws."""
    bars = [(255, 255, 255), (255, 255, 0), (0, 255, 255), (0, 255, 0),
            (255, 0, 255), (255, 0, 0), (0, 0, 255), (0, 0, 0)]
    points = []
    for index, colour in enumerate(bars):
        centre = (width * index // 8 + width * (index + 1) // 8) // 2
        points.append((centre, height * 3 // 16, colour, f"bar {index}"))
    bars_bottom, gradient_bottom = height * 3 // 8, height // 2
    ramp_height = gradient_bottom - bars_bottom
    for ramp, weights in enumerate([(1, 1, 1), (1, 0, 0), (0, 1, 0), (0, 0, 1)]):
        y = bars_bottom + ramp * ramp_height // 4 + ramp_height // 8
        for x in (0, width // 2, width - 1):
            level = x * 255 // max(width - 1, 1)
            points.append((x, y, tuple(level * w for w in weights), f"ramp {ramp} at x {x}"))
    top = gradient_bottom
    points.append((64, top + 5, (128, 128, 128), "grid line x 64"))
    points.append((width - 1, top + 5, (128, 128, 128), "grid right edge"))
    points.append((width - 40, top + 40, (0, 0, 0), "grid background"))
    # Right of the console text (its lines are shorter than 70 cells).
    points.append((16 + 75 * 8 + 3, top + 40, (0, 0, 170), "console panel"))
    return points


def expected_fallback(width, height):
    """Points of the test card in mode 12h's 16 colours (EGA palette)."""
    bars = {0: (255, 255, 255), 5: (170, 0, 0), 7: (0, 0, 0)}  # white, red (dim), black
    points = []
    for index, colour in bars.items():
        centre = (width * index // 8 + width * (index + 1) // 8) // 2
        points.append((centre, height * 3 // 16, colour, f"bar {index}"))
    points.append((64, height // 2 + 5, (170, 170, 170), "grid line x 64"))
    return points


def compare(width, height, pixels, points):
    misses = []
    for x, y, want, what in points:
        at = (y * width + x) * 3
        got = tuple(pixels[at:at + 3])
        if any(abs(g - w) > TOLERANCE for g, w in zip(got, want)):
            misses.append(f"{what} at ({x},{y}): {got}, expected {want}")
    return misses


def check_set_mode(name, kind, set_mode, window):
    """The mode set before a picture succeeds; only the fallback's, which
    just clears the screen through the VGA window, must say so where the
    firmware refuses the window."""
    if set_mode is None:
        return [f"{name}: the application did not report its mode set"]
    status = int(set_mode.group(1), 16)
    refused = kind == "fallback" and window is not None and int(window.group(1), 16) != 0
    expected = EFI_DEVICE_ERROR if refused else 0
    if status != expected:
        return [f"{name}: SetMode returned {status:#x}, expected {expected:#x}"]
    return []


def check_blts(name, kind, blt, window):
    """The failures of the Blt calls behind one picture, and a note on them."""
    if blt is None:
        return [f"{name}: the application did not report its Blt calls"], None
    calls, failed, first = int(blt.group(1)), int(blt.group(2)), int(blt.group(3), 16)
    if kind == "card" or (window is not None and int(window.group(1), 16) == 0):
        if failed:
            return [f"{name}: {failed} of {calls} Blt calls failed (first status {first:#x})"], None
        return [], None
    if window is None:
        return [f"{name}: the application did not report the VGA window"], None
    refused = int(window.group(1), 16)
    if failed != calls or first != EFI_DEVICE_ERROR:
        return [f"{name}: the firmware refuses the VGA window (status {refused:#x}), yet {calls - failed} of "
                f"{calls} planar Blt calls returned success (first failure {first:#x})"], None
    return [], (f"the firmware's PCI I/O refuses the VGA window (status {refused:#x}): each of the {calls} "
                "planar Blt calls returned EFI_DEVICE_ERROR")


def check_picture(name, width, height, pixels, stated, window_reached):
    """The failures of one screenshot, by what the application said it drew."""
    kind, mode_width, mode_height = stated
    if kind == "text":
        return [] if (width, height) == (720, 400) else [f"text screen is {width}x{height}, not 720x400"]
    if (width, height) != (mode_width, mode_height):
        return [f"{name}: the display is {width}x{height}, the mode set was {mode_width}x{mode_height}"]
    if kind == "card" and (mode_width, mode_height) != CARD_MODE:
        # Both ROMs list 1024x768: without it the driver offered none of
        # their VBE modes (its frame buffers judged outside the card's BARs,
        # as read through the firmware's PCI I/O, say).
        return [f"{name}: the card was drawn in {mode_width}x{mode_height}, not the ROM's 1024x768 VBE mode"]
    if kind == "card":
        return [f"{name}: {miss}" for miss in compare(width, height, pixels, expected_card(width, height))]
    if (width, height) != (640, 480):
        return [f"{name}: fallback is {width}x{height}, not 640x480"]
    if window_reached:
        return [f"{name}: {miss}" for miss in compare(width, height, pixels, expected_fallback(width, height))]
    return []


def take_picture(machine, work, name):
    """QEMU's screenshot as work/<name>.png; returns (width, height, pixels, path)."""
    ppm = os.path.join(work, name + ".ppm")
    machine.screendump(ppm)
    width, height, pixels = read_ppm(ppm)
    png = os.path.join(work, name + ".png")
    write_png(png, width, height, pixels)
    os.remove(ppm)
    return width, height, pixels, png


def judge_picture(name, m, since, picture):
    """The failures and notes of one marker's screenshot, by the reports
    the application printed since the previous one."""
    width, height, pixels, _ = picture
    blt = next((b for b in map(BLT.match, reversed(since)) if b), None)
    window = next((w for w in map(WINDOW.match, reversed(since)) if w), None)
    set_mode = next((s for s in map(SET_MODE.match, reversed(since)) if s), None)
    failures, notes = [], []
    kind = m.group(1)
    if kind != "text":
        blt_failures, note = check_blts(name, kind, blt, window)
        failures += check_set_mode(name, kind, set_mode, window) + blt_failures
        notes += [f"{name}: {note}"] if note else []
    reached = window is not None and int(window.group(1), 16) == 0
    failures += check_picture(name, width, height, pixels, (kind, int(m.group(2)), int(m.group(3))), reached)
    return failures, notes


def run_card(card, work, code, template):
    """One card's run: the application's pictures, each taken at its
    marker and judged, then its end line. Returns (failures, figures)."""
    folder, variables = ovmf_session.prepare_disk(work, template, IMAGES_PATHS, STARTUP)
    failures, shots, notes = [], [], []
    text = ""
    with ovmf_session.Machine(work, card, folder, variables, code, memory_mib=MEMORY_MIB) as machine:
        try:
            machine.expect(COUNTDOWN, BOOT_SECONDS, step="boot: the shell's startup countdown")
            machine.send(" ")  # any key but ESC starts startup.nsh without waiting
            since_start = machine.seen
            while True:
                step = f"{APP}: picture {len(shots) + 1} or its end"
                with machine.step(step, PICTURE_SECONDS):
                    found, _ = machine.expect(NEXT, what=f"{APP}'s next marker or its end")
                    # The reports printed since the previous picture.
                    since = machine.text(since_start, machine.seen).splitlines()
                    since_start = machine.seen
                    if found.group("done") is not None:
                        if found.group("done") != "ok":
                            failures.append("the application reported a failure")
                        break
                    marker = MARKER.match(found.group("marker"))
                    name = f"{card}-{len(shots) + 1}-{marker.group(1)}"
                    picture = take_picture(machine, work, name)
                shots.append(picture[3])
                found_failures, found_notes = judge_picture(name, marker, since, picture)
                failures += found_failures
                notes += found_notes
                machine.send(" ")
        except (TimeoutError, RuntimeError) as error:
            machine.pump(1)  # the rest of an exception dump
            failures.append(str(error))
        text = machine.text()
    kinds = [os.path.basename(s).split("-", 2)[2][:-4] for s in shots]
    if kinds != ["card", "text", "fallback"] and not failures:
        failures.append(f"screenshots taken: {kinds}, expected card, text, fallback")
    debug_path = os.path.join(work, "debug.log")
    debug_text = open(debug_path, "rb").read().decode("latin-1") if os.path.exists(debug_path) else ""
    if ovmf_session.EXCEPTION.search(debug_text):
        failures.append("the firmware's debug log shows a CPU exception")
    # The application installs the platform's display hook before it loads
    # the provider, which must then leave it alone.
    if "the firmware has a display hook protocol: the provider installs none" not in debug_text:
        failures.append("the provider did not leave the platform's display hook alone (see debug.log)")
    if failures:
        failures.append(f"the console's last lines ({work}/serial.log):\n" + "\n".join(text.splitlines()[-40:]))
    figures = {"card": card, "pictures": shots, "notes": notes, "steps": machine.steps.figures()}
    return failures, figures


IMAGES_PATHS = {}


def main():
    parser = ovmf_session.harness_arguments(__doc__, "a directory for the runs and their screenshots")
    parser.add_argument("--test-app", required=True)
    parser.add_argument("--card", action="append", help="QEMU -vga card (default: std and cirrus)")
    args = parser.parse_args()
    IMAGES_PATHS.update({APP: args.test_app, **ovmf_session.our_images(args)})
    code, template = ovmf_session.firmware_files()
    ovmf_session.fresh_work(args.work)
    return ovmf_session.run_side_by_side(args.card or ["std", "cirrus"], args.work,
                                         lambda card, work: run_card(card, work, code, template))


if __name__ == "__main__":
    sys.exit(ovmf_session.exit_status(main))
