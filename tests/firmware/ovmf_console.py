#!/usr/bin/python3
"""The firmware's own console on LegacyVideo.efi, from power-on, on every QEMU display card.

For each card, OVMF boots under QEMU with a fresh variable store. In the
first boot the UEFI shell registers the two images as driver load options,
the video driver first (`bcfg driver add`), and resets; from the second
boot on the firmware loads them itself. The harness then works the shell
over the serial line as a person would and takes QEMU's screenshots:

- On the five cards OVMF has a driver for (std, cirrus, vmware, qxl-vga,
  virtio-vga) that driver keeps the card at boot. The same shell screens
  are drawn twice: by the firmware's driver, then by ours after the shell's
  `disconnect` and `connect` hand the card over. At the same resolution the
  two pictures must not differ in a single pixel; a difference picture is
  kept where they do.
- On ati-vga, which OVMF has no driver for, the console is on our child
  from the first frame: the text read back from the screenshots (tesseract)
  must match what the shell printed on the serial line, line for line.

Any CPU exception on the serial line or the debug port fails the run. The
pictures, serial logs and debug-port logs stay under --work, one folder per
card; the figures (ROM initialisation, connect and scrolling times, the
console's mode, each step's time against its budget) are printed and
written to figures.json.
"""

import difflib
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ovmf_boot  # noqa: E402  (the images registered as driver load options)
import ovmf_session  # noqa: E402

import numpy  # noqa: E402  (Debian's python3-numpy)
from PIL import Image  # noqa: E402  (Debian's python3-pil)

FIRMWARE_DRIVEN = ["std", "cirrus", "vmware", "qxl-vga", "virtio-vga"]
ALL_CARDS = FIRMWARE_DRIVEN + ["ati-vga"]
VIDEO, PROVIDER = ovmf_boot.VIDEO, ovmf_boot.PROVIDER
PROMPT = r"\n(?:Shell|FS0:\\)> $"

# The shell's screens, each drawn by the commands after the name. `scroll`
# is timed: the screen is full when it starts, so every line scrolls it.
SCROLL_LINES = 31
SCREENS = [
    ("help", ["cls", "help"]),
    ("scroll", ["type lines.txt"]),
    ("boxes", ["cls 1", "type boxes.txt"]),
    ("mode-80x25", ["cls 0", "mode 80 25", "type lines.txt"]),
]
OCR_SCREENS = ["help", "scroll", "mode-80x25"]
# The firmware console's cells: 8 x 19 pixels.
CELL_HEIGHT = 19

# Time budgets (ovmf_session.Steps). On two busy cores (the suite on
# `taskset -c 0,1 ctest -j2`) a boot to the shell's prompt takes about
# 15 s, a screen or a hand-over a few seconds; the budgets leave room for
# a machine several times slower. No one command waits longer than
# COMMAND_SECONDS, whatever its step's budget.
BOOT_SECONDS = 180
COMMAND_SECONDS = 120
STEP_SECONDS = 120

BOX_TEXT = "\n".join([
    "\u2554" + "\u2550" * 40 + "\u2557",
    "\u2551 Box drawing and block characters       \u2551",
    "\u2560" + "\u2550" * 20 + "\u2566" + "\u2550" * 19 + "\u2563",
    "\u2551 \u2591\u2591\u2592\u2592\u2593\u2593\u2588\u2588 light to full \u2551 \u250c\u2500\u252c\u2500\u2510 \u2502 \u2502 \u2514\u2500\u2534\u2500\u2518 \u2551",
    "\u255a" + "\u2550" * 20 + "\u2569" + "\u2550" * 19 + "\u255d",
    "\u2580\u2580\u2580 \u2584\u2584\u2584 \u258c\u2590 \u25a0 \u25b2 \u25ba \u25bc \u25c4 \u2191\u2193\u2190\u2192",
]) + "\n"


def lines_text():
    return "".join(f"Line {n:02d}: the quick brown fox jumps over the lazy dog {n * 37 % 1000:03d}\n"
                   for n in range(1, SCROLL_LINES + 1))


def write_texts(folder):
    with open(os.path.join(folder, "lines.txt"), "w", newline="\r\n") as out:
        out.write(lines_text())
    # UCS-2 with its byte-order mark: the shell's `type` shows it as Unicode.
    with open(os.path.join(folder, "boxes.txt"), "wb") as out:
        out.write(b"\xff\xfe" + BOX_TEXT.replace("\n", "\r\n").encode("utf-16-le"))


class Shell:
    """The UEFI shell on the serial line of a Machine."""

    def __init__(self, machine, t0):
        self.machine = machine
        self.t0 = t0

    def wait_for_shell(self, boot="boot", budget=BOOT_SECONDS):
        """Power-on (or a reset) to the shell's prompt: the step
        "<boot>: the shell's prompt"."""
        with self.machine.step(f"{boot}: the shell's prompt", budget):
            self.machine.expect(r"Press ESC in \d+ seconds", what="the shell's startup countdown")
            # Any key but ESC, which the serial terminal holds for two
            # seconds as the start of an escape sequence; with no
            # startup.nsh on the disk any key leads straight to the prompt.
            self.machine.send(" ")
            self.machine.expect(PROMPT, what="the shell's prompt")

    def run(self, command, timeout=COMMAND_SECONDS):
        """Types `command`; returns (its output, seconds from Enter to the
        prompt). Within the current step, or as a step of its own."""
        if self.machine.steps.current() is None:
            with self.machine.step(f"`{command}`", timeout):
                return self.run(command, timeout)
        start = self.machine.seen
        sent = self.machine.type_line(command)
        _, prompt_at = self.machine.expect(PROMPT, timeout, what=f"the prompt after `{command}`")
        text = self.machine.text(start)
        output = text.split("\n", 1)[1] if "\n" in text else ""
        output = re.sub(PROMPT, "", output + " ")
        return output, prompt_at - sent


def screendump(machine, path, device=None):
    ppm = path[:-4] + ".ppm"
    machine.screendump(ppm, device)
    image = Image.open(ppm).convert("RGB")
    image.load()
    os.remove(ppm)
    image.save(path)
    return image


def draw_screens(shell, folder, figures, tag, drawn_by=None):
    """Runs SCREENS, each the step "<drawn_by>: the <name> screen" (by
    default the tag's); returns {name: (picture, serial text of the
    screen)}."""
    drawn_by = drawn_by or tag
    os.makedirs(folder, exist_ok=True)
    shots = {}
    for name, commands in SCREENS:
        with shell.machine.step(f"{drawn_by}: the {name} screen", STEP_SECONDS):
            start = shell.machine.seen
            for command in commands:
                _, seconds = shell.run(command)
                if name == "scroll":
                    figures[f"scroll_seconds_{tag}"] = round(seconds, 3)
            # Let the display settle: QEMU refreshes its picture from video memory.
            shell.machine.pump(0.3)
            shots[name] = (screendump(shell.machine, os.path.join(folder, name + ".png")), shell.machine.text(start))
    return shots


def difference_picture(first, second, path):
    a = numpy.asarray(first, dtype=numpy.int16)
    b = numpy.asarray(second, dtype=numpy.int16)
    differs = numpy.any(a != b, axis=2)
    picture = (numpy.asarray(first) // 3).astype(numpy.uint8)
    picture[differs] = (255, 0, 255)
    Image.fromarray(picture).save(path)
    return int(differs.sum())


def compare_drivers(firmware_shots, our_shots, work):
    failures = []
    for name, (theirs, _) in firmware_shots.items():
        ours = our_shots[name][0]
        if theirs.size != ours.size:
            failures.append(f"{name}: the firmware's driver drew {theirs.size[0]}x{theirs.size[1]}, "
                            f"ours {ours.size[0]}x{ours.size[1]}")
            continue
        path = os.path.join(work, f"difference-{name}.png")
        differing = difference_picture(theirs, ours, path)
        if differing:
            failures.append(f"{name}: {differing} pixels differ between the two drivers (see {path})")
        elif os.path.exists(path):
            os.remove(path)
    return failures


def black_screens(shots, drawn_by):
    """A screen that shows nothing would match anything."""
    black = [name for name, (picture, _) in shots.items() if not numpy.asarray(picture).any()]
    return [f"black screens drawn by {drawn_by}: {', '.join(black)}"] if black else []


# tesseract reads these bitmap fonts best with a cell about 36 pixels high
# (an x-height near 20 pixels, the size its recognizer knows best): twice
# the 8 x 16 and 8 x 19 cells of the screens here. Three times reads no
# better and costs more; the size of the text alone does not.
OCR_CELL_PIXELS = 36
# What sets the text apart from the screen's background (its commonest
# shade), in grey levels.
OCR_CONTRAST = 32
OCR_SECONDS = 120


def text_region(grey, margin):
    """(left, top, right, bottom) around all that is not the background of
    the grey picture, `margin` pixels wider on each side; the whole picture
    when it is all background."""
    background = numpy.bincount(grey.ravel(), minlength=256).argmax()
    ink = numpy.abs(grey.astype(numpy.int16) - int(background)) > OCR_CONTRAST
    rows, columns = numpy.flatnonzero(ink.any(axis=1)), numpy.flatnonzero(ink.any(axis=0))
    height, width = grey.shape
    if rows.size == 0:
        return 0, 0, width, height
    return (max(columns[0] - margin, 0), max(rows[0] - margin, 0), min(columns[-1] + 1 + margin, width),
            min(rows[-1] + 1 + margin, height))


def ocr_lines(image, folder, name, cell_height=CELL_HEIGHT):
    """The screen's text lines as tesseract reads them: the region that
    holds text, dark on light, scaled so that a cell of `cell_height`
    pixels is about OCR_CELL_PIXELS high. The picture tesseract read stays
    in folder/<name>-ocr.png."""
    grey = 255 - numpy.asarray(image.convert("L"))
    left, top, right, bottom = text_region(grey, cell_height)
    scale = max(1, round(OCR_CELL_PIXELS / cell_height))
    region = Image.fromarray(grey[top:bottom, left:right])
    path = os.path.join(folder, name + "-ocr.png")
    region.resize((region.size[0] * scale, region.size[1] * scale), Image.BICUBIC).save(path)
    # One thread: tesseract's OpenMP threads spin while they wait, which on
    # a small machine running the suite costs several times the CPU for
    # no gain.
    try:
        result = subprocess.run(["tesseract", path, "-", "--psm", "6"], capture_output=True, text=True, check=False,
                                timeout=OCR_SECONDS, env={**os.environ, "OMP_THREAD_LIMIT": "1"})
    except subprocess.TimeoutExpired as error:
        raise TimeoutError(f"tesseract did not read {path} within {OCR_SECONDS} s") from error
    return [squeeze(line) for line in result.stdout.splitlines() if line.strip()]


def squeeze(line):
    """One space for each run of blanks: tesseract keeps no column layout."""
    return " ".join(line.split())


def serial_screen_lines(text, rows):
    """The last `rows` lines the shell printed (the screen), without the
    prompt line, blank lines dropped as tesseract drops them."""
    lines = text.split("\n")
    lines = lines[-rows:]
    lines = [squeeze(line) for line in lines if line.strip()]
    return [line for line in lines if not re.fullmatch(r"(?:Shell|FS0:\\)>.*", line)]


# OCR tolerance: tesseract misreads a few of the console's small glyphs
# (e.g. "system" as "systen"), so each line must be this much alike, and
# the whole screen a little more.
LINE_LIKENESS = 0.8
SCREEN_LIKENESS = 0.95


def ocr_failures(name, read, printed):
    """Each printed line has its read line, in order, within OCR tolerance,
    and the matched lines as a whole are read within tolerance too."""
    failures = []
    read = [line for line in read if not re.match(r"FS[O0] ?:", line)]  # the prompt, with its cursor
    at, pairs = 0, []
    for line in printed:
        best, best_index = 0.0, at
        for index in range(at, min(at + 3, len(read))):
            ratio = difflib.SequenceMatcher(None, line, read[index], autojunk=False).ratio()
            if ratio > best:
                best, best_index = ratio, index
        if best < LINE_LIKENESS:
            failures.append(f"{name}: printed {line!r}, read {read[at] if at < len(read) else None!r} "
                            f"({best:.2f} alike)")
        else:
            pairs.append((line, read[best_index]))
        at = best_index + 1
    whole = difflib.SequenceMatcher(None, "\n".join(p for p, _ in pairs), "\n".join(r for _, r in pairs),
                                    autojunk=False).ratio()
    if len(pairs) < len(printed) // 2 or whole < SCREEN_LIKENESS:
        failures.append(f"{name}: {len(pairs)} of {len(printed)} printed lines read back, {whole:.3f} alike")
    return failures


def handles(shell):
    """The card's controller handle, our driver's handle and the handle of
    the firmware's driver that holds the card."""
    with shell.machine.step("who holds the card (devtree, drivers, dh -d)", STEP_SECONDS):
        return _handles(shell)


def _handles(shell):
    tree, _ = shell.run("devtree")
    # The card: the controller just above the firmware driver's child.
    card = re.search(r"Ctrl\[(\w+)\] [^\n]*\n\s+Ctrl\[\w+\] PciRoot\(0x0\)/Pci\(0x\w+,0x0\)/AcpiAdr", tree)
    drivers, _ = shell.run("drivers")
    ours = re.search(r"^\s*(\w+) [0-9A-F]{8} .*\\" + re.escape(VIDEO) + r"\s*$", drivers, re.M)
    if card is None or ours is None:
        raise RuntimeError(f"the card's handle or {VIDEO}'s is not in the shell's devtree and drivers lists")
    details, _ = shell.run(f"dh -d {card.group(1)}")
    theirs = re.search(r"Managed by\s*:\s*\n\s*Drv\[(\w+)\]", details)
    if theirs is None:
        raise RuntimeError(f"no driver manages the card (dh -d {card.group(1)})")
    return card.group(1), ours.group(1), theirs.group(1)


def hand_over(shell, controller, driver, to="the driver"):
    """The shell's way to give the card to one driver: disconnect it,
    connect it with that driver, then connect the console's drivers onto
    the new child (the step "hand-over to <to>"). Returns the seconds the
    two connects took."""
    with shell.machine.step(f"hand-over to {to} (disconnect, connect, connect -r)", STEP_SECONDS):
        shell.run(f"disconnect {controller}")
        output, seconds = shell.run(f"connect {controller} {driver}")
        if "Success" not in output:
            raise RuntimeError(f"connect {controller} {driver}: {squeeze(output)}")
        _, console_seconds = shell.run("connect -r")
    return round(seconds + console_seconds, 3)


def console_mode(shell):
    text, _ = shell.run("mode")
    current = re.search(r"Col\s+(\d+) Row\s+(\d+)\s+\*", text)
    return f"{current.group(1)}x{current.group(2)}" if current else None


def debug_figures(machine, figures, t0):
    lines = machine.debug_lines()
    starts = [t for t, line in lines if line.endswith("initialisation starts")]
    done = [(t, line) for t, line in lines if "initialised in" in line]
    if starts and done:
        figures["rom_instructions"] = int(re.search(r"initialised in (\d+)", done[0][1]).group(1))
        figures["rom_seconds"] = round(done[0][0] - starts[0], 3)
    child = [t for t, line in lines if "display hook: cell" in line]
    if starts and child:
        figures["start_seconds"] = round(child[0] - starts[0], 3)
    console = [t for t, line in lines if "display node: done" in line]
    if starts and console:
        figures["console_up_seconds"] = round(console[0] - starts[0], 3)
    figures["rom_initialisations"] = len(starts)
    figures["rom_reuses"] = len([line for _, line in lines if "not run again" in line])
    return lines


def run_card(card, work, code, template, images):
    figures = {"card": card}
    failures = []
    folder, variables = ovmf_session.prepare_disk(work, template, images)
    write_texts(folder)
    t0 = time.monotonic()
    with ovmf_session.Machine(work, card, folder, variables, code) as machine:
        shell = Shell(machine, t0)
        try:
            ovmf_boot.register_drivers(shell)
            figures["boot_seconds"] = round(time.monotonic() - t0, 1)
            if card in FIRMWARE_DRIVEN:
                controller, driver, firmware_driver = handles(shell)
                # Both drivers draw after the same hand-over of the card, as
                # the console starts afresh on a new child (it comes back
                # without its cursor, whichever driver is below it).
                hand_over(shell, controller, firmware_driver, "the firmware's driver")
                figures["console_mode_firmware"] = console_mode(shell)
                firmware_shots = draw_screens(shell, os.path.join(work, "firmware"), figures, "firmware",
                                              "the firmware's driver")
                shell.run("mode 100 31")
                figures["connect_seconds"] = hand_over(shell, controller, driver, VIDEO)
                figures["console_mode"] = console_mode(shell)
                our_shots = draw_screens(shell, os.path.join(work, "ours"), figures, "ours", VIDEO)
                failures += black_screens(firmware_shots, "the firmware's driver")
                failures += black_screens(our_shots, "our child")
                failures += compare_drivers(firmware_shots, our_shots, work)
                if card == "std":
                    # Connected again: the ROM is not run again.
                    hand_over(shell, controller, driver, f"{VIDEO} a second time")
                    with machine.step("the screen after the second connect", STEP_SECONDS):
                        reconnected = screendump(machine, os.path.join(work, "reconnected.png"))
                    if not numpy.asarray(reconnected).any():
                        failures.append("the screen is black after our driver was connected a second time")
            else:
                figures["console_mode"] = console_mode(shell)
                our_shots = draw_screens(shell, os.path.join(work, "ours"), figures, "ours", VIDEO)
                rows = int(figures["console_mode"].split("x")[1]) if figures["console_mode"] else 25
                for name in OCR_SCREENS:
                    picture, text = our_shots[name]
                    screen_rows = 25 if name == "mode-80x25" else rows
                    with machine.step(f"the {name} screen read back (tesseract)", STEP_SECONDS):
                        read = ocr_lines(picture, os.path.join(work, "ours"), name)
                    printed = serial_screen_lines(text, screen_rows - 1)
                    with open(os.path.join(work, "ours", name + "-text.txt"), "w") as out:
                        out.write("--- printed on serial ---\n" + "\n".join(printed) +
                                  "\n--- read from the screen ---\n" + "\n".join(read) + "\n")
                    failures += ocr_failures(name, read, printed)
                failures += black_screens(our_shots, "our child")
        except (TimeoutError, RuntimeError) as error:
            failures.append(str(error))
        finally:
            failures += machine.end_failures()
            debug_figures(machine, figures, t0)
            if figures["rom_initialisations"] > 1:
                failures.append(f"the ROM was initialised {figures['rom_initialisations']} times, not once")
            said = "\n".join(line for _, line in machine.debug_lines())
            if "with a display hook" not in said:
                failures.append("the provider did not install the display hook OVMF lacks (see debug.log)")
            if card == "ati-vga" and "ConOut names the video child" not in said:
                failures.append("the provider did not name the video child in ConOut (see debug.log)")
            if card == "std" and figures["rom_reuses"] != 1:
                failures.append("connected a second time, the provider did not say it handed back the installed ROM")
    figures["seconds"] = round(time.monotonic() - t0, 1)
    figures["steps"] = machine.steps.figures()
    return failures, figures


def main():
    parser = ovmf_session.harness_arguments(__doc__, "a directory for the runs, their pictures and logs")
    parser.add_argument("--card", action="append", choices=ALL_CARDS, help="one card (default: all six)")
    args = parser.parse_args()
    code, template = ovmf_session.firmware_with_ocr()
    images = ovmf_session.our_images(args)
    ovmf_session.fresh_work(args.work)
    cards = args.card or ALL_CARDS
    return ovmf_session.run_side_by_side(cards, args.work,
                                         lambda card, work: run_card(card, work, code, template, images))


if __name__ == "__main__":
    sys.exit(ovmf_session.exit_status(main))
