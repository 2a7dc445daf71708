#!/usr/bin/python3
"""Two display controllers in one machine: ours on each card no other driver has, the firmware's on the rest.

OVMF boots under QEMU with two VGA-class cards: ati-vga (a legacy ROM and
no firmware driver) beside QEMU's standard VGA in either slot order, beside
cirrus, beside a second ati-vga, and behind a PCIe root port; and two
ati-vga with LegacyBiosProviderControllers naming only the second. The
shell registers both images as driver load options and resets (the
variable, where the machine has one, is set before the reset); at the
second boot's prompt the harness reads, as a person at that machine would:

- `drivers` and `dh -d`: our video driver manages every card it should
  (each with our child below it in `devtree`), the firmware's driver the
  cards it drives, and a card the variable leaves out has no child;
- the debug port: the provider installed its Legacy BIOS protocol for each
  served card, left the others to their driver by PCI location, and never
  failed to route the legacy VGA ranges;
- each display's own picture (QEMU's `screendump FILE DEVICE`): the
  firmware's console, whose ConOut holds every card's child, is on every
  drawn card, pixel for pixel the same whichever driver draws it. The
  cirrus card is the exception: beside a second VGA card QEMU shows it as
  not initialised from power-on, with the firmware alone and our images
  not loaded, because the other card answers the legacy VGA ports the
  firmware's cirrus driver programs it through; its picture is kept but
  not judged.

The pictures and logs stay in <work>/<machine>/.
"""

import os
import re
import sys
import time
from dataclasses import dataclass

import numpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ovmf_boot  # noqa: E402
import ovmf_console  # noqa: E402
import ovmf_session  # noqa: E402

FIRMWARE_DRIVER = "QEMU Video Driver"
CHILD_NODE = "/AcpiAdr(0x80010100)"
ROOT_PORT = ["-device", "pcie-root-port,id=rootport,chassis=1,addr=04"]
# A drawn console has text on it: at least this share of its pixels lit.
LIT_SHARE = 0.002


@dataclass(frozen=True)
class Display:
    """One card: QEMU's device model and id, where it sits, and who draws it
    ("ours", "firmware", "unserved": no driver, or "unjudged")."""
    model: str
    name: str
    slot: int
    drawn_by: str
    bus: str = "pcie.0"

    def qemu(self):
        return ["-device", f"{self.model},id={self.name},bus={self.bus},addr={self.slot:02x}"]

    def path(self):
        if self.bus == "pcie.0":
            return f"PciRoot(0x0)/Pci(0x{self.slot:X},0x0)"
        return f"PciRoot(0x0)/Pci(0x4,0x0)/Pci(0x{self.slot:X},0x0)"

    def location(self):
        """The PCI location the provider's messages use (BB:DD.F)."""
        return f"01:{self.slot:02X}.0" if self.bus != "pcie.0" else f"00:{self.slot:02X}.0"


MACHINES = {
    "std-then-ati": ([Display("VGA", "std", 2, "firmware"), Display("ati-vga", "ati", 3, "ours")], [], None),
    "ati-then-std": ([Display("ati-vga", "ati", 2, "ours"), Display("VGA", "std", 3, "firmware")], [], None),
    "cirrus-then-ati": ([Display("cirrus-vga", "cirrus", 2, "unjudged"), Display("ati-vga", "ati", 3, "ours")], [],
                        None),
    "two-ati": ([Display("ati-vga", "ati0", 2, "ours"), Display("ati-vga", "ati1", 3, "ours")], [], None),
    "ati-behind-a-root-port": ([Display("VGA", "std", 2, "firmware"), Display("ati-vga", "ati", 0, "ours", "rootport")],
                               ROOT_PORT, None),
    "two-ati-second-chosen": ([Display("ati-vga", "ati0", 2, "unserved"), Display("ati-vga", "ati1", 3, "ours")], [],
                              "0000:00:03.0"),
}


def driver_table(listing):
    """{driver name: (handle, controllers)} of the shell's `drivers`."""
    table = {}
    for line in listing.splitlines():
        row = re.match(r"^\s*([0-9A-F]+) [0-9A-F]{8} . . . +(\d+|-) +(\d+|-) (.+?)\s{2,}\S+$", line)
        if row:
            table.setdefault(row.group(4).strip(), (row.group(1), 0 if row.group(2) == "-" else int(row.group(2))))
    return table


def shell_failures(shell, displays):
    failures = []
    listing = shell.run("drivers")[0]
    ours = ovmf_session.video_handle(listing)
    if ours is None:
        return [f"drivers does not list {ovmf_session.VIDEO}"]
    firmware_cards = sum(display.drawn_by in ("firmware", "unjudged") for display in displays)
    managed = driver_table(listing).get(FIRMWARE_DRIVER, (None, 0))[1]
    if managed != firmware_cards:
        failures.append(f"the firmware's {FIRMWARE_DRIVER} manages {managed} controllers, not {firmware_cards}")
    tree = shell.run("devtree")[0]
    for display in displays:
        path = re.escape(display.path())
        child = re.search(rf"Ctrl\[(\w+)\] {path}\s*\n\s+Ctrl\[\w+\] {path}{re.escape(CHILD_NODE)}", tree)
        card = re.search(rf"Ctrl\[(\w+)\] {path}\s*$", tree, re.M)
        if display.drawn_by == "ours":
            if child is None:
                failures.append(f"{display.name}: devtree shows no child below {display.path()}")
                continue
            details = ovmf_console.squeeze(shell.run(f"dh -d {child.group(1)}")[0])
            if not re.search(rf"Managed by : Drv\[{ours}\]", details):
                failures.append(f"{display.name}: dh -d {child.group(1)} does not name our driver: {details}")
        elif display.drawn_by == "unserved" and (child is not None or card is None):
            failures.append(f"{display.name}: devtree shows {'a child below' if card else 'no'} {display.path()}")
    return failures


def debug_failures(machine, displays):
    said = [line for _, line in machine.debug_lines() if "LegacyBiosProvider" in line]
    text = "\n".join(said)
    failures = []
    if "cannot be routed" in text:
        failures.append("the provider could not route the legacy VGA ranges: "
                        + "; ".join(line for line in said if "cannot be routed" in line))
    for display in displays:
        where = display.location()
        expected = {
            "ours": f"Legacy BIOS protocol installed for the video ROM of {where}",
            "firmware": f"the VGA controller at {where} is managed by another driver: left to it",
            "unjudged": f"the VGA controller at {where} is managed by another driver: left to it",
            "unserved": f"the VGA controller at {where} is not in LegacyBiosProviderControllers: not served",
        }[display.drawn_by]
        if expected not in text:
            failures.append(f"{display.name}: the provider never said {expected!r}")
    return failures


def picture_failures(pictures, displays):
    drawn = [(display, pictures[display.name]) for display in displays if display.drawn_by in ("ours", "firmware")]
    failures = []
    for display, picture in drawn:
        grey = numpy.asarray(picture.convert("L"))
        if numpy.count_nonzero(grey > 64) < LIT_SHARE * grey.size:
            failures.append(f"{display.name}: the screen is blank")
    first, reference = drawn[0]
    for display, picture in drawn[1:]:
        if picture.size != reference.size:
            failures.append(f"{display.name} shows {picture.size[0]}x{picture.size[1]}, {first.name} "
                            f"{reference.size[0]}x{reference.size[1]}")
        elif numpy.any(numpy.asarray(picture) != numpy.asarray(reference)):
            failures.append(f"{display.name} does not show the console {first.name} shows")
    return failures


def chosen_controllers(chosen):
    """The shell's command that sets the variable, as a user does."""
    return f'setvar LegacyBiosProviderControllers -guid {ovmf_session.PROVIDER_GUID} -nv -bs =L"{chosen}"'


def run(name, work, code, template, images):
    displays, extra, chosen = MACHINES[name]
    figures = {"machine": name}
    failures = []
    folder, variables = ovmf_session.prepare_disk(work, template, images)
    t0 = time.monotonic()
    qemu = extra + [argument for display in displays for argument in display.qemu()]
    with ovmf_session.Machine(work, name, folder, variables, code, display=["-vga", "none", *qemu]) as machine:
        shell = ovmf_console.Shell(machine, t0)
        try:
            ovmf_boot.register_drivers(shell, [chosen_controllers(chosen)] if chosen is not None else [])
            failures += shell_failures(shell, displays)
            machine.pump(0.5)
            pictures = {}
            for display in displays:
                with machine.step(f"the picture of {display.name}", 60):
                    pictures[display.name] = ovmf_console.screendump(
                        machine, os.path.join(work, f"{display.name}.png"), display.name)
            failures += picture_failures(pictures, displays)
            failures += debug_failures(machine, displays)
        except (TimeoutError, RuntimeError) as error:
            failures.append(str(error))
        finally:
            failures += machine.end_failures()
    figures["seconds"] = round(time.monotonic() - t0, 1)
    return failures, figures


def main():
    args = ovmf_session.harness_arguments(__doc__, "a directory for the runs, their pictures and logs").parse_args()
    code, template = ovmf_session.firmware_files()
    ovmf_session.fresh_work(args.work)
    images = ovmf_session.our_images(args)
    return ovmf_session.run_side_by_side(list(MACHINES), args.work,
                                         lambda name, work: run(name, work, code, template, images))


if __name__ == "__main__":
    sys.exit(ovmf_session.exit_status(main))
