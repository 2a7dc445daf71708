#!/usr/bin/python3
"""Linux takes over LegacyVideo.efi's frame buffer on ati-vga, a card the firmware cannot drive.

OVMF boots under QEMU with the ati-vga card and a fresh variable store; the
UEFI shell registers the two images as driver load options and resets, so
that the firmware's console is on our child from power-on. The shell's
`dh -v` of the child gives our GOP's frame buffer and the console's mode.
Then Debian's kernel (the vmlinuz of a linux-image-*-amd64 package, never
installed) starts from the ESP with `console=ttyS0 console=tty0` and no root
file system; its EFI stub reads our GOP's mode, efifb takes the frame
buffer, and the run ends when the kernel reports it cannot mount a root.
Two machines run side by side, one per pixel layout of our child:

- bitmask24: the 24-bit PixelBitMask mode the firmware's console set at
  boot, handed over unchanged by GRUB (`gfxpayload=keep`).
- bgr32: the 32-bit mode of the same resolution, which the kernel's EFI
  stub sets itself through our SetMode (`video=efifb:WxH-32`), started
  from the shell directly.

On the serial line efifb must report our FrameBufferBase, our resolution
and depth and our scan line length, and fbcon must take it; the screen
must be the console's size and show the kernel's own text, read back with
tesseract against the last lines on the serial line. Pictures, serial and
debug-port logs stay under --work, one folder per case; the figures go to
figures.json.
"""

import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ovmf_boot  # noqa: E402
import ovmf_console  # noqa: E402
import ovmf_session  # noqa: E402

import numpy  # noqa: E402  (Debian's python3-numpy)

CARD = "ati-vga"
KERNEL, GRUB = "vmlinuz", "grub-linux.efi"
# nokaslr: the panic's last lines then hold no random 64-bit offsets, which
# tesseract reads least well of all the kernel prints.
KERNEL_ARGUMENTS = "console=ttyS0 console=tty0 nokaslr"
CASES = ["bitmask24", "bgr32"]
# GRUB's Linux loader finds no room for Debian's kernel in 256 MiB.
MEMORY_MIB = 512
# The stub's mode set through the ATI ROM takes seconds under TCG, and the
# kernel's boot to its panic some more: about 10 s on two busy cores. The
# budget of that step (ovmf_session.Steps), and of the other steps.
KERNEL_SECONDS = 240
STEP_SECONDS = 120
NO_ROOT = r"end Kernel panic - not syncing: VFS: Unable to mount root fs[^\n]*\n"
FRAMEBUFFER = re.compile(r"efifb: framebuffer at 0x([0-9a-f]+), using (\d+)k, total (\d+)k")
EFIFB_MODE = re.compile(r"efifb: mode is (\d+)x(\d+)x(\d+), linelength=(\d+), pages=(\d+)")
FBCON = re.compile(r"Console: switching to colour frame buffer device (\d+)x(\d+)")
# fbcon's font on a screen this size.
FONT_WIDTH, FONT_HEIGHT = 8, 16


def depth(gop):
    """Bits per pixel of the current mode as the kernel's stub counts them:
    the highest bit of the colour masks for PixelBitMask, 32 for the 8-bit
    per colour formats."""
    if gop["pixel_format"] != "PixelBitMask":
        return 32
    union = 0
    for mask in gop["masks"]:
        union |= mask
    return union.bit_length()


def kernel_lines(text):
    """The kernel's lines on the serial line, from its banner on."""
    start = text.find("Linux version")
    return text[start:].split("\n") if start >= 0 else []


def screen_lines(lines, columns, rows):
    """The kernel's last lines as its console shows them: long lines wrapped
    at the screen's width, the last line left for the cursor."""
    wrapped = []
    for line in lines:
        while len(line) > columns:
            wrapped.append(line[:columns])
            line = line[columns:]
        wrapped.append(line)
    while wrapped and not wrapped[-1].strip():
        wrapped.pop()
    return [ovmf_console.squeeze(line) for line in wrapped[-(rows - 1):] if line.strip()]


def efifb_failures(text, gop, expected_depth):
    """efifb at our frame buffer, in our mode, taken by fbcon."""
    found = FRAMEBUFFER.search(text)
    mode = EFIFB_MODE.search(text)
    fbcon = FBCON.search(text)
    said = [line for line in text.split("\n") if "efifb" in line or "fb0" in line or "Console:" in line]
    if found is None or mode is None:
        return [f"efifb did not report a frame buffer and mode; the kernel said: {said}"], said
    failures = []
    width, height, bits, line_length, _ = (int(value) for value in mode.groups())
    if int(found.group(1), 16) != gop["frame_buffer_base"]:
        failures.append(f"efifb found the frame buffer at 0x{found.group(1)}, "
                        f"our FrameBufferBase is 0x{gop['frame_buffer_base']:X}")
    # Both 1280x800 modes of the ATI ROM have the console mode's pixels per
    # scan line (GRUB's videoinfo in firmware.ovmf_grub lists their pitches).
    wanted = (gop["width"], gop["height"], expected_depth, gop["pixels_per_scan_line"] * expected_depth // 8)
    if (width, height, bits, line_length) != wanted:
        failures.append(f"efifb: mode is {width}x{height}x{bits}, linelength={line_length}; "
                        f"our GOP's is {wanted[0]}x{wanted[1]}x{wanted[2]}, linelength={wanted[3]}")
    if int(found.group(3)) * 1024 < line_length * height:
        failures.append(f"efifb's frame buffer ({found.group(3)}k) is smaller than the screen")
    if fbcon is None or (int(fbcon.group(1)), int(fbcon.group(2))) != (width // FONT_WIDTH, height // FONT_HEIGHT):
        failures.append(f"fbcon did not take the frame buffer as a {width // FONT_WIDTH}x{height // FONT_HEIGHT} "
                        f"console: {said}")
    return failures, said


def run_case(case, work, code, template, images, kernel):
    figures = {"case": case}
    failures = []
    folder, variables = ovmf_session.prepare_disk(work, template, {**images, KERNEL: kernel})
    t0 = time.monotonic()
    with ovmf_session.Machine(work, CARD, folder, variables, code, memory_mib=MEMORY_MIB) as machine:
        shell = ovmf_console.Shell(machine, t0)
        try:
            ovmf_boot.register_drivers(shell)
            with machine.step("our child's GOP (devtree, dh -v)", STEP_SECONDS):
                gop = ovmf_boot.gop_info(shell, ovmf_boot.video_child(shell))
            figures["console_mode"] = {key: gop[key] for key in ("mode", "width", "height", "pixel_format")}
            figures["frame_buffer_base"] = f"0x{gop['frame_buffer_base']:X}"
            if case == "bitmask24":
                if gop["pixel_format"] != "PixelBitMask" or depth(gop) != 24:
                    raise RuntimeError(f"the console's mode is not the 24-bit PixelBitMask one: {gop}")
                expected_depth, command = 24, GRUB
            else:
                expected_depth = 32
                command = f"{KERNEL} {KERNEL_ARGUMENTS} video=efifb:{gop['width']}x{gop['height']}-32"
            with machine.step("Linux: from the shell to its missing root file system", KERNEL_SECONDS):
                start = machine.seen
                sent = machine.type_line(command)
                _, panic_at = machine.expect(NO_ROOT, what="the kernel's panic at its missing root file system")
                figures["seconds_to_no_root"] = round(panic_at - sent, 1)
                machine.pump(1)  # the console's last line on the screen
                picture = ovmf_console.screendump(machine, os.path.join(work, "kernel.png"))
            text = machine.text(start)
            found, said = efifb_failures(text, gop, expected_depth)
            failures += found
            figures["kernel_said"] = said
            if picture.size != (gop["width"], gop["height"]):
                failures.append(f"the screen is {picture.size[0]}x{picture.size[1]}, "
                                f"efifb's mode {gop['width']}x{gop['height']}")
            if not numpy.asarray(picture).any():
                failures.append("the kernel's screen is black")
            with machine.step("the kernel's screen read back (tesseract)", STEP_SECONDS):
                read = ovmf_console.ocr_lines(picture, work, "kernel", FONT_HEIGHT)
            printed = screen_lines(kernel_lines(text), picture.size[0] // FONT_WIDTH, picture.size[1] // FONT_HEIGHT)
            with open(os.path.join(work, "kernel-text.txt"), "w") as out:
                out.write("--- printed on serial ---\n" + "\n".join(printed) +
                          "\n--- read from the screen ---\n" + "\n".join(read) + "\n")
            failures += ovmf_console.ocr_failures("kernel console", read, printed)
        except (TimeoutError, RuntimeError) as error:
            failures.append(str(error))
            said = [line for line in machine.text().split("\n") if "efifb" in line or "EFI stub" in line]
            if said:
                failures.append(f"the kernel said: {said}")
        finally:
            failures += machine.end_failures()
    figures["seconds"] = round(time.monotonic() - t0, 1)
    figures["steps"] = machine.steps.figures()
    return failures, figures


def main():
    parser = ovmf_session.harness_arguments(__doc__, "a directory for the runs, their pictures and logs")
    parser.add_argument("--kernel-cache", required=True, help="where the Debian kernel is kept between runs")
    parser.add_argument("--case", action="append", choices=CASES, help="one case (default: both)")
    args = parser.parse_args()
    code, template = ovmf_session.firmware_with_ocr()
    ovmf_session.fresh_work(args.work)
    os.makedirs(args.work)
    images = ovmf_session.our_images(args)
    kernel = ovmf_boot.debian_kernel(args.kernel_cache)
    images[GRUB] = ovmf_boot.grub_image(os.path.join(args.work, GRUB),
                                        ovmf_boot.linux_config(f"/{KERNEL}", KERNEL_ARGUMENTS),
                                        ovmf_boot.LINUX_MODULES)
    print(f"kernel: {kernel}")
    cases = args.case or CASES
    return ovmf_session.run_side_by_side(cases, args.work,
                                         lambda case, work: run_case(case, work, code, template, images, kernel))


if __name__ == "__main__":
    sys.exit(ovmf_session.exit_status(main))
