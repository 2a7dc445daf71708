#!/usr/bin/python3
"""Secure Boot: signed images load and draw, unsigned ones are refused, and the tool says so.

Runs `legacy-video firmware --card ati-vga --secure-boot` on the built
images: OVMF's Secure Boot build under QEMU, a throw-away key made for the
run and enrolled as PK, KEK and db, the images first unsigned, then signed
with the key. What a person would look at:

- the tool's report says the firmware enforced Secure Boot, refused the
  unsigned images and that the signed ones loaded and drew;
- the unsigned boot's debug port holds no line of the provider, and its
  screen is QEMU's own 640 x 480 picture of a display nobody set up;
- the signed boot's screen is the boot manager's console on our child,
  at the console's resolution, with text on it.

The tool's output folder (pictures, every boot's serial and debug-port
logs) stays under --work.
"""

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ovmf_session  # noqa: E402  (the harness's arguments and folder)

import numpy  # noqa: E402  (Debian's python3-numpy)
from PIL import Image  # noqa: E402  (Debian's python3-pil)

SAID = [
    "enforced: the firmware refused its own unsigned shell",
    "Unsigned LegacyVideo.efi and LegacyBiosProvider.efi: refused by the firmware",
    "Signed with the key (sbsign): loaded and drew",
]
QEMU_BLANK = (640, 480)  # QEMU's picture of a display the guest never set up


def check(out, report):
    failures = [f"the report does not say {said!r}" for said in SAID if said not in report]
    with open(os.path.join(out, "unsigned-debug.log"), "rb") as log:
        if b"LegacyBiosProvider:" in log.read():
            failures.append("the provider ran in the boot with the unsigned images")
    unsigned = Image.open(os.path.join(out, "secure-boot-unsigned.png"))
    if unsigned.size != QEMU_BLANK:
        failures.append(f"the unsigned boot's screen is {unsigned.size}, not QEMU's blank {QEMU_BLANK}")
    drawn = Image.open(os.path.join(out, "secure-boot-signed.png")).convert("L")
    lit = int((numpy.asarray(drawn) > 128).sum())
    if drawn.size == QEMU_BLANK or lit < 1000:
        failures.append(f"the signed boot's screen ({drawn.size[0]}x{drawn.size[1]}, {lit} lit pixels) shows no "
                        "console on our child")
    return failures


def main():
    parser = ovmf_session.harness_arguments(__doc__, "the tool's output folder goes here")
    parser.add_argument("--tool", required=True)
    args = parser.parse_args()
    ovmf_session.fresh_work(args.work)
    os.makedirs(args.work)
    out = os.path.join(args.work, "out")
    run = subprocess.run([args.tool, "firmware", "--card", "ati-vga", "--secure-boot", "--out", out,
                          "--driver", args.driver, "--provider", args.provider],
                         capture_output=True, text=True, check=False)
    print(run.stdout, end="")
    failures = [] if run.returncode == 0 else [f"the tool exited {run.returncode}: {run.stderr.strip()}"]
    if os.path.isdir(out):
        failures += check(out, run.stdout)
    for failure in failures:
        print(f"FAIL: {failure}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
