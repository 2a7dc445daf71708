#!/usr/bin/python3
"""GRUB's menu on LegacyVideo.efi's Graphics Output Protocol, at each gfxmode.

For each card OVMF boots under QEMU with a fresh variable store; the UEFI
shell registers the two images as driver load options and resets, as a
user installs them. From the second boot's shell the harness starts
standalone GRUB images of Debian's grub-efi-amd64-bin, one per gfxmode
(640x480, 800x600, 1024x768): each prints `videoinfo` on the serial line
only, then draws its menu in gfxterm on the firmware's GOP (and on the
serial line), and its default entry returns to the shell.

- std and cirrus: the firmware's own driver holds the card at boot, so
  GRUB runs on it first; then the shell hands the card to LegacyVideo.efi
  and GRUB runs again. The two menus must be the same size and not differ
  in a single pixel (a difference picture is kept where they do).
- ati-vga, which the firmware has no driver for: GRUB runs on our child
  from power-on, and the menu read back with tesseract must show GRUB's
  title and both entries.

On our GOP every gfxmode must be honoured: the screen is the size GRUB was
asked for. GRUB's `videoinfo` must list exactly our child's modes (the
shell's `dh -v`), and report an EDID only where our child publishes one.
Pictures, serial and debug-port logs stay under --work, one folder per
card; the time from the shell's Enter to GRUB's menu, per card, driver and
gfxmode, and each step's time against its budget go to figures.json.
"""

import difflib
import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ovmf_boot  # noqa: E402
import ovmf_console  # noqa: E402
import ovmf_session  # noqa: E402

import numpy  # noqa: E402  (Debian's python3-numpy)

FIRMWARE_DRIVEN = ["std", "cirrus"]
ALL_CARDS = FIRMWARE_DRIVEN + ["ati-vga"]
GFXMODES = ["640x480", "800x600", "1024x768"]
# A mode set through the ATI ROM under TCG takes seconds, and GRUB may make
# more than one: on two busy cores a GRUB run, from the shell's Enter to
# its menu and back, takes a few seconds. The budget of each run's step
# (ovmf_session.Steps), and of the other steps.
MENU_SECONDS = 120
STEP_SECONDS = 120
MODE_LINE = re.compile(r"^\*?\s*0x([0-9a-f]+)\s+(\d+) x\s+(\d+) x\s+(\d+) \((\d+)\)", re.M)
OCR_LIKENESS = 0.8
# The cells of GRUB's unicode font.
GRUB_CELL_HEIGHT = 16
BACK_AT_SHELL = r"FS0:\\> $"


def image_name(gfxmode):
    return f"grub-{gfxmode}.efi"


def make_grub_images(folder):
    """{name on the ESP: path} of one GRUB image per gfxmode."""
    os.makedirs(folder)
    return {image_name(gfxmode): ovmf_boot.grub_image(os.path.join(folder, image_name(gfxmode)),
                                                      ovmf_boot.menu_config(gfxmode), ovmf_boot.MENU_MODULES,
                                                      fonts=["unicode"])
            for gfxmode in GFXMODES}


def parse_videoinfo(text):
    """GRUB's `videoinfo` between the markers: [(mode, width, height)] and
    its EDID lines."""
    begin = text.find(ovmf_boot.VIDEOINFO_BEGIN)
    end = text.find(ovmf_boot.VIDEOINFO_END, begin)
    if begin < 0 or end < 0:
        return None
    block = text[begin:end]
    modes = [(int(n, 16), int(w), int(h)) for n, w, h, _, _ in MODE_LINE.findall(block)]
    edid = [line.strip() for line in block.splitlines() if "EDID" in line or "Preferred mode" in line]
    return {"modes": modes, "edid": edid, "text": block}


def run_grub(shell, gfxmode, folder, drawn_by="GRUB"):
    """Starts GRUB at `gfxmode`, waits for its menu, takes the screen and
    goes back to the shell: the step "<drawn_by>: GRUB at <gfxmode>".
    Returns the seconds from Enter to the menu on the serial line, the
    picture and GRUB's videoinfo."""
    machine = shell.machine
    with machine.step(f"{drawn_by}: GRUB at {gfxmode}", MENU_SECONDS):
        start = machine.seen
        sent = machine.type_line(image_name(gfxmode))
        # The menu's last line: the second entry, after the title, box and help.
        _, menu_at = machine.expect(re.escape(ovmf_boot.MENU_REBOOT), what="GRUB's menu")
        # Let QEMU's picture catch up with video memory.
        machine.pump(0.5)
        picture = ovmf_console.screendump(machine, os.path.join(folder, f"menu-{gfxmode}.png"))
        videoinfo = parse_videoinfo(machine.text(start))
        version = re.search(r"GNU GRUB\s+version (\S+)", machine.text(start))
        machine.send("\r")  # the default entry: back to the shell
        # GRUB leaves the cursor where the shell's prompt then goes, on a line
        # of its own but after no newline.
        machine.expect(BACK_AT_SHELL, what="the shell's prompt after GRUB's exit")
    return {"seconds": round(menu_at - sent, 3), "picture": picture, "videoinfo": videoinfo,
            "version": version.group(1) if version else None}


def run_menus(shell, folder, tag, figures, drawn_by=None):
    os.makedirs(folder, exist_ok=True)
    runs = {}
    for gfxmode in GFXMODES:
        runs[gfxmode] = run_grub(shell, gfxmode, folder, drawn_by or tag)
        figures[f"menu_seconds_{tag}"][gfxmode] = runs[gfxmode]["seconds"]
        size = runs[gfxmode]["picture"].size
        figures[f"screen_{tag}"][gfxmode] = f"{size[0]}x{size[1]}"
    return runs


def honoured(runs, drawn_by):
    failures = []
    for gfxmode, run in runs.items():
        width, height = run["picture"].size
        if f"{width}x{height}" != gfxmode:
            failures.append(f"{drawn_by}: GRUB asked for gfxmode {gfxmode}, the screen is {width}x{height}")
        if not numpy.asarray(run["picture"]).any():
            failures.append(f"{drawn_by}: GRUB's menu at {gfxmode} is black")
    return failures


def videoinfo_failures(runs, gop):
    """GRUB lists our child's modes, in our numbering, and an EDID only
    where our child publishes one (never the "0.0" of an empty block)."""
    failures = []
    ours = [(n, w, h) for n, (w, h) in enumerate(gop["resolutions"])]
    for gfxmode, run in runs.items():
        info = run["videoinfo"]
        if info is None:
            failures.append(f"{gfxmode}: no videoinfo between GRUB's markers on the serial line")
            continue
        if info["modes"] != ours or len(ours) != gop["max_mode"]:
            failures.append(f"{gfxmode}: GRUB's videoinfo lists {len(info['modes'])} modes "
                            f"{info['modes'][:4]}..., our GOP {gop['max_mode']} {ours[:4]}...")
        version = next((re.search(r"EDID version: (\d+)\.(\d+)", line) for line in info["edid"]
                        if "EDID version" in line), None)
        if gop["edid_active"]:
            if version is None or version.group(1) != "1" or not any("Preferred mode" in l for l in info["edid"]):
                failures.append(f"{gfxmode}: our child publishes an EDID, GRUB's videoinfo shows {info['edid']}")
        elif version is not None:
            failures.append(f"{gfxmode}: our child publishes no EDID, GRUB's videoinfo shows {info['edid']}")
    return failures


def compare_menus(firmware_runs, our_runs, work):
    failures = []
    for gfxmode, theirs in firmware_runs.items():
        ours = our_runs[gfxmode]["picture"]
        if theirs["picture"].size != ours.size:
            failures.append(f"{gfxmode}: the firmware's driver drew {theirs['picture'].size[0]}x"
                            f"{theirs['picture'].size[1]}, ours {ours.size[0]}x{ours.size[1]}")
            continue
        path = os.path.join(work, f"difference-{gfxmode}.png")
        differing = ovmf_console.difference_picture(theirs["picture"], ours, path)
        if differing:
            failures.append(f"{gfxmode}: {differing} pixels differ between the two drivers (see {path})")
        elif os.path.exists(path):
            os.remove(path)
    return failures


def ocr_failures(runs, folder, machine):
    """The menu's title and both entries are read back from the screen
    (each a step of `machine`'s)."""
    failures = []
    for gfxmode, run in runs.items():
        with machine.step(f"GRUB's menu at {gfxmode} read back (tesseract)", STEP_SECONDS):
            read = ovmf_console.ocr_lines(run["picture"], folder, f"menu-{gfxmode}", GRUB_CELL_HEIGHT)
        if run["version"] is None:
            failures.append(f"{gfxmode}: no \"GNU GRUB version\" title on the serial line")
            continue
        expected = [f"GNU GRUB version {run['version']}", f"{ovmf_boot.MENU_BACK} (gfxmode {gfxmode})",
                    ovmf_boot.MENU_REBOOT]
        with open(os.path.join(folder, f"menu-{gfxmode}-text.txt"), "w") as out:
            out.write("--- expected ---\n" + "\n".join(expected) + "\n--- read from the screen ---\n" +
                      "\n".join(read) + "\n")
        for line in expected:
            best = max((difflib.SequenceMatcher(None, line, candidate.lstrip("*«» "), autojunk=False).ratio()
                        for candidate in read), default=0.0)
            if best < OCR_LIKENESS:
                failures.append(f"{gfxmode}: {line!r} is not on the screen ({best:.2f} alike at best)")
    return failures


def run_card(card, work, code, template, images):
    figures = {"card": card, "menu_seconds_ours": {}, "screen_ours": {}}
    if card in FIRMWARE_DRIVEN:
        figures.update({"menu_seconds_firmware": {}, "screen_firmware": {}})
    failures = []
    folder, variables = ovmf_session.prepare_disk(work, template, images)
    t0 = time.monotonic()
    with ovmf_session.Machine(work, card, folder, variables, code) as machine:
        shell = ovmf_console.Shell(machine, t0)
        try:
            ovmf_boot.register_drivers(shell)
            if card in FIRMWARE_DRIVEN:
                controller, driver, _ = ovmf_console.handles(shell)
                firmware_runs = run_menus(shell, os.path.join(work, "firmware"), "firmware", figures,
                                          "the firmware's driver")
                failures += honoured(firmware_runs, "the firmware's driver")
                ovmf_console.hand_over(shell, controller, driver, ovmf_boot.VIDEO)
            with machine.step("our child's GOP (devtree, dh -v)", STEP_SECONDS):
                gop = ovmf_boot.gop_info(shell, ovmf_boot.video_child(shell))
            figures["our_modes"] = gop["max_mode"]
            our_runs = run_menus(shell, os.path.join(work, "ours"), "ours", figures, ovmf_boot.VIDEO)
            first = our_runs[GFXMODES[0]]["videoinfo"]
            figures["grub_edid"] = first["edid"] if first else None
            failures += honoured(our_runs, "our GOP")
            failures += videoinfo_failures(our_runs, gop)
            if card in FIRMWARE_DRIVEN:
                failures += compare_menus(firmware_runs, our_runs, work)
            else:
                failures += ocr_failures(our_runs, os.path.join(work, "ours"), machine)
        except (TimeoutError, RuntimeError) as error:
            failures.append(str(error))
        finally:
            failures += machine.end_failures()
    figures["seconds"] = round(time.monotonic() - t0, 1)
    figures["steps"] = machine.steps.figures()
    return failures, figures


def main():
    parser = ovmf_session.harness_arguments(__doc__, "a directory for the runs, their pictures and logs")
    parser.add_argument("--card", action="append", choices=ALL_CARDS, help="one card (default: all three)")
    args = parser.parse_args()
    code, template = ovmf_session.firmware_with_ocr()
    ovmf_session.fresh_work(args.work)
    cards = args.card or ALL_CARDS
    images = {**ovmf_session.our_images(args), **make_grub_images(os.path.join(args.work, "grub"))}
    return ovmf_session.run_side_by_side(cards, args.work,
                                         lambda card, work: run_card(card, work, code, template, images))


if __name__ == "__main__":
    sys.exit(ovmf_session.exit_status(main))
