#!/usr/bin/python3
"""A second boot that changes nothing writes nothing, and the shell lists our drivers.

OVMF boots under QEMU on ati-vga (no firmware driver: our child is the
console from power-on) with a fresh variable store. The shell registers
both images as driver load options and resets; the harness then boots the
machine twice more and reads, as a person at the shell would:

- `drivers` lists both images: the provider with the release as its
  version and the name it gives itself, the video driver with version 0
  (the lowest, so that a firmware's own driver for a card is tried first)
  and no name; `dh -d` of the card shows it managed by the video driver,
  with our child.
- In the first boot with the images the provider adds the child to ConOut
  (one write, on the debug port); in the boot after it, with nothing
  changed, it writes nothing, and no variable of the store holds another
  value than before, the firmware's monotonic counter aside.

The store is read from the flash file QEMU writes (ovmf_session's
variable_records). How many records the firmware's own boot manager
writes in the unchanged boot (its console variables, rewritten to the
values they had) goes to figures.json.
"""

import os
import re
import shutil
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ovmf_boot  # noqa: E402
import ovmf_console  # noqa: E402
import ovmf_session  # noqa: E402

CARD = "ati-vga"
# The firmware's monotonic counter, raised at every boot.
COUNTER = "MTC"
CONSOLE_WRITTEN = "ConOut names the video child"
CONSOLE_KEPT = "ConOut left as it is"


def snapshot(variables, work, boot):
    path = os.path.join(work, f"vars-boot{boot}.fd")
    shutil.copyfile(variables, path)
    return path


def name_failures(shell):
    failures = []
    listing = shell.run("drivers")[0]
    rows = ovmf_session.driver_rows(listing)
    release = ovmf_session.release_binding_version()
    for image, expected in ((ovmf_boot.VIDEO, ("00000000", ovmf_session.UNNAMED_DRIVER)),
                            (ovmf_boot.PROVIDER, (release, ovmf_session.PROVIDER_DRIVER_NAME))):
        if image not in rows:
            failures.append(f"drivers does not list {image}")
        elif rows[image] != expected:
            failures.append(f"drivers lists {image} as {rows[image]}, not {expected}")
    video = ovmf_session.video_handle(listing)
    card = re.search(r"Ctrl\[(\w+)\] (PciRoot\(0x0\)/Pci\(0x\w+,0x0\))\s*\n\s+Ctrl\[(\w+)\] \2/AcpiAdr\(0x80010100\)",
                     shell.run("devtree")[0])
    if video is None or card is None:
        return failures + ["devtree does not show the card with our child below it"]
    details = ovmf_console.squeeze(shell.run(f"dh -d {card.group(1)}")[0])
    for said in (rf"Managed by : Drv\[{video}\]", rf"Child\[{card.group(3)}\]"):
        if not re.search(said, details):
            failures.append(f"dh -d {card.group(1)} does not say {said!r}: {details}")
    return failures


def changed_variables(before, after):
    old, new = ovmf_session.current_variables(before), ovmf_session.current_variables(after)
    return sorted(key[0] for key in set(old) | set(new) if old.get(key) != new.get(key) and key[0] != COUNTER)


def provider_lines(machine, since):
    return [line for when, line in machine.debug_lines() if when >= since and "LegacyBiosProvider" in line]


def run(work, code, template, images):
    figures = {"card": CARD}
    failures = []
    folder, variables = ovmf_session.prepare_disk(work, template, images)
    t0 = time.monotonic()
    with ovmf_session.Machine(work, CARD, folder, variables, code) as machine:
        shell = ovmf_console.Shell(machine, t0)
        try:
            second_start = time.monotonic()
            ovmf_boot.register_drivers(shell)  # returns at the second boot's prompt
            second = snapshot(variables, work, 2)
            failures += name_failures(shell)
            said = provider_lines(machine, second_start)
            if not any(CONSOLE_WRITTEN in line for line in said):
                failures.append("in the first boot with the images the provider did not add the child to ConOut")
            third_start = time.monotonic()
            machine.type_line("reset")
            shell.wait_for_shell()
            machine.pump(0.5)
            third = snapshot(variables, work, 3)
            said = provider_lines(machine, third_start)
            if any(CONSOLE_WRITTEN in line for line in said) or not any(CONSOLE_KEPT in line for line in said):
                failures.append("in the boot after, with nothing changed, the provider wrote ConOut again: "
                                + "; ".join(said))
            changed = changed_variables(second, third)
            if changed:
                failures.append(f"the boot after changed variables of the store: {', '.join(changed)}")
            # All of them the firmware's: its boot manager rewrites its
            # console variables at every boot, to the same values.
            figures["firmware_records_in_the_unchanged_boot"] = (len(ovmf_session.variable_records(third))
                                                                 - len(ovmf_session.variable_records(second)))
        except (TimeoutError, RuntimeError) as error:
            failures.append(str(error))
        finally:
            failures += machine.end_failures()
    figures["seconds"] = round(time.monotonic() - t0, 1)
    return failures, figures


def main():
    args = ovmf_session.harness_arguments(__doc__, "a directory for the run, its variable stores and logs").parse_args()
    code, template = ovmf_session.firmware_files()
    ovmf_session.fresh_work(args.work)
    images = ovmf_session.our_images(args)
    return ovmf_session.run_side_by_side([CARD], args.work, lambda card, work: run(work, code, template, images))


if __name__ == "__main__":
    sys.exit(ovmf_session.exit_status(main))
