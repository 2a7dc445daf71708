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

import argparse
import os
import re
import select
import shutil
import struct
import subprocess
import sys
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ovmf_load  # noqa: E402  (the QEMU command, console cleaning, exception pattern)
import ovmf_session  # noqa: E402  (the firmware files, the disk, the monitor)

IMAGES = ["OvmfDrawTest.efi", "LegacyBiosProvider.efi", "LegacyVideo.efi"]
STARTUP = ["fs0:", "OvmfDrawTest.efi", "reset -s"]
MARKER = re.compile(r"^OVMF-DRAW-MARKER (\w+) (\d+)x(\d+)\s*$")
DONE = re.compile(r"^OVMF-DRAW-DONE (\w+)")
SET_MODE = re.compile(r"^OVMF-DRAW set mode \d+ \(\d+x\d+\): ([0-9a-fA-F]+)\s*$")
BLT = re.compile(r"^OVMF-DRAW blt: (\d+) calls, (\d+) failed, first status ([0-9a-fA-F]+)\s*$")
WINDOW = re.compile(r"^OVMF-DRAW vga window through PCI I/O: ([0-9a-fA-F]+)\s*$")
EFI_DEVICE_ERROR = 0x8000000000000007
RUN_SECONDS = 110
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


def run_card(card, work, code, template):
    folder, variables = ovmf_session.prepare_disk(work, template, IMAGES_PATHS, STARTUP)
    monitor_path = os.path.join(work, "monitor.sock")
    command = ovmf_load.qemu_command(work, folder, code, variables)
    command[command.index("-vga") + 1] = card
    command += ["-monitor", f"unix:{monitor_path},server,nowait"]
    failures, shots, notes, text, raw = [], [], [], "", b""
    log_path = os.path.join(work, "serial.log")
    qemu = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    try:
        monitor = ovmf_session.Monitor(monitor_path)
        deadline = time.monotonic() + RUN_SECONDS
        key_sent, handled, finished = False, 0, False
        with open(log_path, "wb") as log:
            while time.monotonic() < deadline and not finished:
                ready, _, _ = select.select([qemu.stdout], [], [], 0.5)
                if ready:
                    chunk = os.read(qemu.stdout.fileno(), 65536)
                    if not chunk:
                        failures.append("QEMU exited")
                        break
                    raw += chunk
                    log.write(chunk)
                    log.flush()
                text = ovmf_load.clean(raw)
                if ovmf_load.EXCEPTION.search(text):
                    time.sleep(1)
                    failures.append("the firmware reported a CPU exception")
                    break
                if not key_sent and ovmf_load.COUNTDOWN in text:
                    qemu.stdin.write(b" ")
                    qemu.stdin.flush()
                    key_sent = True
                # Whole lines only: a marker may arrive in two pieces.
                lines = text[:text.rfind("\n") + 1].splitlines()
                markers = [(at, MARKER.match(line)) for at, line in enumerate(lines)]
                markers = [(at, m) for at, m in markers if m]
                while handled < len(markers):
                    at, m = markers[handled]
                    handled += 1
                    # The reports printed since the previous picture.
                    since = lines[markers[handled - 2][0] + 1 if handled > 1 else 0:at]
                    blt = next((b for b in map(BLT.match, reversed(since)) if b), None)
                    window = next((w for w in map(WINDOW.match, reversed(since)) if w), None)
                    set_mode = next((s for s in map(SET_MODE.match, reversed(since)) if s), None)
                    name = f"{card}-{handled}-{m.group(1)}"
                    ppm = os.path.join(work, name + ".ppm")
                    monitor.command(f"screendump {ppm}")
                    width, height, pixels = read_ppm(ppm)
                    png = os.path.join(work, name + ".png")
                    write_png(png, width, height, pixels)
                    os.remove(ppm)
                    shots.append(png)
                    kind = m.group(1)
                    if kind != "text":
                        blt_failures, note = check_blts(name, kind, blt, window)
                        failures += check_set_mode(name, kind, set_mode, window) + blt_failures
                        notes += [f"{name}: {note}"] if note else []
                    reached = window is not None and int(window.group(1), 16) == 0
                    failures += check_picture(name, width, height, pixels,
                                              (kind, int(m.group(2)), int(m.group(3))), reached)
                    qemu.stdin.write(b" ")
                    qemu.stdin.flush()
                done = [DONE.match(line) for line in lines]
                done = [d for d in done if d]
                if done:
                    finished = True
                    if done[0].group(1) != "ok":
                        failures.append("the application reported a failure")
            if not finished and not failures:
                failures.append("the time ran out")
    finally:
        qemu.kill()
        qemu.wait()
    kinds = [os.path.basename(s).split("-", 2)[2][:-4] for s in shots]
    if kinds != ["card", "text", "fallback"] and not failures:
        failures.append(f"screenshots taken: {kinds}, expected card, text, fallback")
    debug_path = os.path.join(work, "debug.log")
    debug_text = open(debug_path, "rb").read().decode("latin-1") if os.path.exists(debug_path) else ""
    if ovmf_load.EXCEPTION.search(debug_text):
        failures.append("the firmware's debug log shows a CPU exception")
    # The application installs the platform's display hook before it loads
    # the provider, which must then leave it alone.
    if "the firmware has a display hook protocol: the provider installs none" not in debug_text:
        failures.append("the provider did not leave the platform's display hook alone (see debug.log)")
    return failures, text, shots, notes


IMAGES_PATHS = {}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--test-app", required=True)
    parser.add_argument("--provider", required=True)
    parser.add_argument("--driver", required=True)
    parser.add_argument("--work", required=True, help="a directory for the runs and their screenshots")
    parser.add_argument("--card", action="append", help="QEMU -vga card (default: std and cirrus)")
    args = parser.parse_args()
    IMAGES_PATHS.update({"OvmfDrawTest.efi": args.test_app, "LegacyBiosProvider.efi": args.provider,
                         "LegacyVideo.efi": args.driver})
    try:
        code, template = ovmf_session.firmware_files()
    except ovmf_session.MissingPlatform as error:
        print(error)
        return 1
    if os.path.isdir(args.work):
        shutil.rmtree(args.work)
    failed = False
    for card in args.card or ["std", "cirrus"]:
        work = os.path.join(args.work, card)
        os.makedirs(work)
        failures, text, shots, notes = run_card(card, work, code, template)
        if failures:
            failed = True
            for failure in failures:
                print(f"FAIL ({card}): {failure}")
            print(f"--- the console's last lines ({work}/serial.log) ---")
            print("\n".join(text.splitlines()[-40:]))
        else:
            print(f"{card}: test card, text screen and fallback as expected: " + ", ".join(shots))
            for note in notes:
                print(f"  {note}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
