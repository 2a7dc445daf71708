"""What a user boots after the firmware, and the UEFI shell that starts it.

The images are made from Debian's packages at test time:
- GRUB: standalone EFI images of Debian's grub-efi-amd64-bin, made with
  grub-mkstandalone. Each carries its grub.cfg in its memory disk, so one
  image is one GRUB set-up (a gfxmode, or a kernel to start).
- Linux: the vmlinuz of Debian's linux-image-*-amd64 package, fetched with
  `apt-get download` and unpacked with dpkg-deb, never installed. It is kept
  in a cache folder, so the download happens once per build folder.

The shell side: both of our images registered as driver load options
(`bcfg`, then a reset, as a user installs them), and our child's Graphics
Output Protocol as the shell's `dh -v` shows it.
"""

import glob
import os
import re
import shutil
import subprocess
import tempfile

import ovmf_session  # (our images' names, MissingPlatform)

GRUB_PLATFORM = "/usr/lib/grub/x86_64-efi"
GRUB_PACKAGE = "grub-efi-amd64-bin"
# The metapackage that names the current kernel of the release.
KERNEL_METAPACKAGE = "linux-image-amd64"
KERNEL_PACKAGE = re.compile(r"^linux-image-[0-9.]+-[0-9]+-amd64$")

# The modules the configurations below use; grub-mkstandalone adds what
# they depend on. `exit` is minicmd's.
MENU_MODULES = ["normal", "efi_gop", "font", "gfxterm", "serial", "videoinfo", "echo", "minicmd",
                "reboot", "terminal"]
LINUX_MODULES = ["normal", "efi_gop", "serial", "videoinfo", "echo", "terminal", "linux", "boot",
                 "part_msdos", "part_gpt", "fat", "search", "search_fs_file"]

VIDEOINFO_BEGIN = "videoinfo: begin"
VIDEOINFO_END = "videoinfo: end"
MENU_BACK = "Back to the firmware"
MENU_REBOOT = "Reboot"


class MissingTool(ovmf_session.MissingPlatform):
    """A Debian package the image needs is not installed or cannot be had."""


# GRUB's own serial driver writes the UART directly; the firmware's console
# input (which includes the serial line) stays GRUB's input. videoinfo runs
# while the serial line is GRUB's only output, so its text reaches the log
# and not the screen, which then shows nothing but what gfxterm draws.
SERIAL_PREAMBLE = """\
insmod serial
serial --unit=0 --speed=115200
terminal_input console
terminal_output serial
echo "{begin}"
videoinfo
echo "{end}"
"""


def menu_config(gfxmode):
    """GRUB's menu in gfxterm at `gfxmode` on the firmware's GOP, and on the
    serial line too. The first entry, the default, returns to the caller.
    No timeout: the menu stays until a key is pressed."""
    return "\n".join([
        "set timeout=-1",
        "insmod efi_gop",
        "insmod font",
        "insmod gfxterm",
        SERIAL_PREAMBLE.format(begin=VIDEOINFO_BEGIN, end=VIDEOINFO_END),
        "loadfont unicode",
        f"set gfxmode={gfxmode}",
        "terminal_output gfxterm serial",
        f'menuentry "{MENU_BACK} (gfxmode {gfxmode})" {{',
        "  exit",
        "}",
        f'menuentry "{MENU_REBOOT}" {{',
        "  reboot",
        "}",
        "",
    ])


def linux_config(kernel, command_line):
    """GRUB starts `kernel` (a path on the disk it was loaded from) at once,
    keeping the mode the firmware's console left (gfxpayload=keep)."""
    return "\n".join([
        "insmod efi_gop",
        "insmod part_msdos",
        "insmod fat",
        SERIAL_PREAMBLE.format(begin=VIDEOINFO_BEGIN, end=VIDEOINFO_END),
        "set gfxpayload=keep",
        f"search --no-floppy --file --set=root {kernel}",
        f'echo "Loading {kernel} from $root"',
        f"linux {kernel} {command_line}",
        "boot",
        "",
    ])


def grub_image(path, config, modules, fonts=()):
    """Writes a standalone GRUB EFI image with `config` as its grub.cfg."""
    if shutil.which("grub-mkstandalone") is None or not os.path.isdir(GRUB_PLATFORM):
        raise MissingTool(f"grub-mkstandalone or {GRUB_PLATFORM} is missing: "
                          f"install the Debian packages grub-common and {GRUB_PACKAGE} (make deps)")
    with tempfile.TemporaryDirectory() as scratch:
        config_path = os.path.join(scratch, "grub.cfg")
        with open(config_path, "w") as out:
            out.write(config)
        command = ["grub-mkstandalone", "-O", "x86_64-efi", "-o", path,
                   f"--install-modules={' '.join(modules)}", f"--fonts={' '.join(fonts)}",
                   "--locales=", "--themes=", f"boot/grub/grub.cfg={config_path}"]
        result = subprocess.run(command, capture_output=True, text=True, check=False)
    if result.returncode != 0:
        raise MissingTool(f"grub-mkstandalone failed: {result.stderr.strip()}")
    return path


def kernel_package():
    """The name of the release's current amd64 kernel package."""
    result = subprocess.run(["apt-cache", "depends", KERNEL_METAPACKAGE], capture_output=True, text=True,
                            check=False)
    names = re.findall(r"Depends: (\S+)", result.stdout)
    names = [name for name in names if KERNEL_PACKAGE.match(name)]
    if result.returncode != 0 or not names:
        raise MissingTool(f"apt-cache does not know {KERNEL_METAPACKAGE}'s kernel package "
                          f"({result.stderr.strip() or 'no linux-image-*-amd64 dependency'}): "
                          "run apt-get update (make deps does it when a package is missing)")
    return names[0]


def debian_kernel(cache):
    """The path of a Debian vmlinuz in `cache`, downloaded and unpacked the
    first time. Only boot/ of the package is unpacked: the modules are not
    needed for a kernel that stops at its missing root file system."""
    kept = sorted(glob.glob(os.path.join(cache, "boot", "vmlinuz-*")))
    if kept:
        return kept[-1]
    package = kernel_package()
    os.makedirs(cache, exist_ok=True)
    download = subprocess.run(["apt-get", "download", package], cwd=cache, capture_output=True, text=True,
                              check=False)
    debs = glob.glob(os.path.join(cache, f"{package}_*.deb"))
    if download.returncode != 0 or not debs:
        raise MissingTool(f"apt-get download {package} failed in {cache}: "
                          f"{download.stderr.strip() or download.stdout.strip()}")
    unpacked = os.path.join(cache, "unpacking")
    shutil.rmtree(unpacked, ignore_errors=True)
    os.makedirs(unpacked)
    # dpkg-deb's data archive, of which tar takes boot/ only.
    with subprocess.Popen(["dpkg-deb", "--fsys-tarfile", debs[0]], stdout=subprocess.PIPE) as data:
        untar = subprocess.run(["tar", "-x", "-C", unpacked, "./boot"], stdin=data.stdout, capture_output=True,
                               text=True, check=False)
    if data.returncode != 0 or untar.returncode != 0:
        raise MissingTool(f"dpkg-deb or tar could not unpack boot/ of {debs[0]}: {untar.stderr.strip()}")
    vmlinuz = glob.glob(os.path.join(unpacked, "boot", "vmlinuz-*"))
    if not vmlinuz:
        raise MissingTool(f"{debs[0]} holds no boot/vmlinuz-*")
    shutil.rmtree(os.path.join(cache, "boot"), ignore_errors=True)
    os.rename(os.path.join(unpacked, "boot"), os.path.join(cache, "boot"))
    shutil.rmtree(unpacked)
    for deb in debs:
        os.remove(deb)
    return sorted(glob.glob(os.path.join(cache, "boot", "vmlinuz-*")))[-1]


VIDEO, PROVIDER = ovmf_session.VIDEO, ovmf_session.PROVIDER
# A display child in the shell's devtree, ours or the firmware driver's, by
# its device path.
CHILD_PATH = re.compile(r"Ctrl\[(\w+)\] PciRoot\(0x0\)/Pci\(0x\w+,0x0\)/AcpiAdr\(0x80010100\)")


# The budget of the registration's step (ovmf_session.Steps): four shell
# commands, a few seconds on two busy cores.
REGISTER_SECONDS = 120


def register_drivers(shell, first=()):
    """From the first boot's shell: the commands `first`, both images as
    driver load options, the video driver first, and a reset; returns at
    the second boot's prompt on the ESP, with the firmware loading both
    images since power-on. Each boot and the registration are steps of
    their own."""
    shell.wait_for_shell("first boot")
    with shell.machine.step("first boot: the images as driver load options (bcfg driver add), reset",
                            REGISTER_SECONDS):
        for command in first:
            shell.run(command)
        shell.run("fs0:")
        shell.run(f'bcfg driver add 0 {VIDEO} "Legacy video driver"')
        shell.run(f'bcfg driver add 1 {PROVIDER} "Legacy BIOS provider"')
        shell.machine.type_line("reset")
    shell.wait_for_shell("second boot")
    shell.run("fs0:")


def video_child(shell):
    """The handle of the card's display child (ours, or the firmware
    driver's while that one holds the card)."""
    tree, _ = shell.run("devtree")
    found = CHILD_PATH.search(tree)
    if found is None:
        raise RuntimeError("no display child (PciRoot(0x0)/Pci(..)/AcpiAdr(0x80010100)) "
                           "in the shell's devtree")
    return found.group(1)


def gop_info(shell, handle):
    """The Graphics Output Protocol of `handle` as `dh -v` prints it: the
    current mode, the frame buffer, the resolution of every mode, and
    whether an EDID is published (EDID Active with data) beside it."""
    text, _ = shell.run(f"dh -v {handle}")

    def number(label, base=16):
        found = re.search(re.escape(label) + r"\.*: (?:0x)?([0-9A-Fa-f]+)", text)
        if found is None:
            raise RuntimeError(f"dh -v {handle}: no {label!r} (is a GOP installed there?)")
        return int(found.group(1), base)

    pixel_format = re.search(r"Pixel Format\.*: (\w+)", text)
    # The protocol is installed also without an EDID, with size 0.
    edid_size = re.search(r"EDID Active Size : 0x([0-9A-Fa-f]+)", text)
    resolutions = re.findall(r"Resolution\[\d+\]:\s*\n\s*Horizontal\.*: (\d+)\s*\n\s*Vertical\.*: (\d+)", text)
    return {
        "max_mode": number("Max Mode"),
        "mode": number("Current Mode"),
        "frame_buffer_base": number("Frame Buffer Base"),
        "frame_buffer_size": number("Frame Buffer Size"),
        "width": number("HorizontalResolution", 10),
        "height": number("VerticalResolution", 10),
        "pixel_format": pixel_format.group(1) if pixel_format else None,
        "pixels_per_scan_line": number("Pixels / Scan Line", 10),
        "masks": [int(mask, 16) for mask in re.findall(r"(?:Red|Green|Blue|Reserved)Mask\.*: 0x([0-9A-Fa-f]+)", text)],
        "resolutions": [(int(w), int(h)) for w, h in resolutions],
        "edid_active": edid_size is not None and int(edid_size.group(1), 16) > 0,
    }
