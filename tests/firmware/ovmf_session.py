"""One OVMF machine under QEMU, driven as a person at its serial console.

The machine boots Debian's OVMF with a chosen display card, a FAT folder as
its disk, a fresh copy of the variable store, the serial console on a pipe,
the firmware's debug port (isa-debugcon at 0x402) on another pipe and the
QEMU monitor on a socket for screenshots. Every byte that arrives is kept
with the time it arrived, so that a harness can wait for text, time what it
sees and read the firmware's debug lines in order.

A run is a series of named steps, each with a time budget (Steps): every
wait in a step ends when its budget does, and the failure then names the
card, the step and what it waited for.
"""

import argparse
import concurrent.futures
import contextlib
import json
import os
import re
import select
import shutil
import socket
import subprocess
import time

FIRMWARE_DIR = "/usr/share/OVMF"
# The 4 MiB flash layout of Debian 12, then the older 2 MiB one.
FIRMWARE_PAIRS = [("OVMF_CODE_4M.fd", "OVMF_VARS_4M.fd"), ("OVMF_CODE.fd", "OVMF_VARS.fd")]
QEMU = "qemu-system-x86_64"

# The display cards, as QEMU 7.2 names them: the -vga ones and the -device
# one the firmware has no driver for.
CARDS = {
    "std": ["-vga", "std"],
    "cirrus": ["-vga", "cirrus"],
    "vmware": ["-vga", "vmware"],
    "qxl-vga": ["-vga", "qxl"],
    "virtio-vga": ["-vga", "virtio"],
    "ati-vga": ["-vga", "none", "-device", "ati-vga"],
}

# ctest's TIMEOUT of the test, in seconds (tests/firmware/CMakeLists.txt
# passes it on): no wait goes on past it, less what the harness needs to
# stop its machines and report, so that a run that hangs is named by its
# step rather than killed by ctest without a word.
TIME_LIMIT_VARIABLE = "LEGACY_VIDEO_TEST_TIME_LIMIT"
REPORT_SECONDS = 20
STARTED = time.monotonic()

EXCEPTION = re.compile(r"X64 Exception Type|!!!! .*Exception")
ESCAPES = re.compile(r"\x1b\[[0-9;?=]*[A-Za-z]|\x1b[()][0-9A-Za-z]|\x1b[=>]")


# What the shell's `drivers` lists for our images: the provider's binding
# carries the release of include/release.h and names itself; the video
# driver's binding has version 0 and no name, which the shell shows so.
PROVIDER_DRIVER_NAME = "Legacy BIOS Provider (emulated ROM)"
UNNAMED_DRIVER = "<null string>"


def release_binding_version():
    """The release as the driver bindings carry it, in `drivers`' form
    ("00000100" for 0.1.0), read from include/release.h."""
    header = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "include", "release.h")
    with open(header) as source:
        text = source.read()
    part = {name: int(re.search(rf"#define LEGACY_VIDEO_RELEASE_{name} (\d+)", text).group(1))
            for name in ("MAJOR", "MINOR", "PATCH")}
    return f"{part['MAJOR'] << 16 | part['MINOR'] << 8 | part['PATCH']:08X}"


def driver_rows(drivers_output):
    """{image file name: (version, driver name)} of the shell's `drivers`
    listing (the name column is cut at 35 characters)."""
    rows = {}
    for line in drivers_output.splitlines():
        found = re.match(r"^\s*[0-9A-F]+ ([0-9A-F]{8}) \S \S \S\s+\S+\s+\S+ (.{35}) \\?(\S+)\s*$", line)
        if found:
            rows[found.group(3)] = (found.group(1), found.group(2).rstrip())
    return rows


# Our images, by the names they have on the machine's disk.
VIDEO, PROVIDER = "LegacyVideo.efi", "LegacyBiosProvider.efi"
# The vendor GUID of the provider's variables (provider/trace_variable.h).
PROVIDER_GUID = "D6C3C52D-2215-4CFA-AE29-A57DA97FCBC0"


def video_handle(drivers_output):
    """Our video driver's handle in the shell's `drivers` listing, or None."""
    row = re.search(r"^\s*([0-9A-F]+) [0-9A-F]{8} .*\\?" + re.escape(VIDEO) + r"\s*$", drivers_output, re.M)
    return row.group(1) if row else None


class MissingPlatform(RuntimeError):
    """QEMU, OVMF or another Debian package a harness needs is not
    installed."""


def harness_arguments(doc, work):
    """The argument parser of a harness (`doc`, its docstring, says what it
    does) with what every one takes: our two images and the folder of its
    runs (`work` says what stays there)."""
    parser = argparse.ArgumentParser(description=doc.splitlines()[0])
    parser.add_argument("--provider", required=True)
    parser.add_argument("--driver", required=True)
    parser.add_argument("--work", required=True, help=work)
    return parser


def our_images(args):
    """{name on the disk: path} of our two images, as harness_arguments
    took them."""
    return {VIDEO: args.driver, PROVIDER: args.provider}


def fresh_work(work):
    """Empties the folder of the runs: nothing of the last run is left to
    be taken for this one's."""
    if os.path.isdir(work):
        shutil.rmtree(work)


def exit_status(main):
    """main()'s exit status, for sys.exit: a missing platform
    (MissingPlatform) fails the test in one line that says what to
    install."""
    try:
        return main()
    except MissingPlatform as error:
        print(error)
        return 1


def firmware_files():
    """(code, variable store template) of Debian's OVMF, or MissingPlatform."""
    if shutil.which(QEMU) is None:
        raise MissingPlatform(f"{QEMU} is missing: install the Debian package qemu-system-x86")
    for code, variables in FIRMWARE_PAIRS:
        code_path = os.path.join(FIRMWARE_DIR, code)
        vars_path = os.path.join(FIRMWARE_DIR, variables)
        if os.path.exists(code_path) and os.path.exists(vars_path):
            return code_path, vars_path
    raise MissingPlatform(f"OVMF is missing in {FIRMWARE_DIR}: install the Debian package ovmf")


def firmware_with_ocr():
    """firmware_files(), for a harness that also reads screens back with
    tesseract: MissingPlatform when any of them is missing."""
    files = firmware_files()
    if shutil.which("tesseract") is None:
        raise MissingPlatform("tesseract is missing: install the Debian package tesseract-ocr (make deps)")
    return files


def prepare_disk(work, template, files, startup=None):
    """A run's disk: the FAT folder work/fat holding `files` (name -> path)
    and, when given, a startup.nsh of the `startup` lines; beside it a fresh
    copy of the variable store. Returns (folder, variable store)."""
    folder = os.path.join(work, "fat")
    os.makedirs(folder)
    for name, path in files.items():
        shutil.copyfile(path, os.path.join(folder, name))
    if startup is not None:
        with open(os.path.join(folder, "startup.nsh"), "w", newline="\r\n") as script:
            script.write("\n".join(startup) + "\n")
    variables = os.path.join(work, "vars.fd")
    shutil.copyfile(template, variables)
    return folder, variables


# The variable store file of OVMF's flash: a firmware volume (its header
# length at byte 30h), a variable store header of 28 bytes, then the
# variables one after the other, each 4-byte aligned: start mark 55AAh,
# state, a reserved byte, attributes, monotonic count, time stamp, public
# key index, name size, data size, vendor GUID, the UCS-2 name and the data.
# A write appends a record and marks the old one deleted.
VARIABLE_START = 0x55AA
VARIABLE_HEADER = 60
VARIABLE_ADDED, VARIABLE_IN_DELETION = 0x3F, 0x3D


def variable_records(path):
    """Every record of the store in `path`, in the order written: (state,
    attributes, name, vendor GUID bytes, data)."""
    with open(path, "rb") as store:
        raw = store.read()
    at = int.from_bytes(raw[0x30:0x32], "little") + 28
    records = []
    while at + VARIABLE_HEADER <= len(raw) and int.from_bytes(raw[at:at + 2], "little") == VARIABLE_START:
        state, attributes = raw[at + 2], int.from_bytes(raw[at + 4:at + 8], "little")
        name_size = int.from_bytes(raw[at + 36:at + 40], "little")
        data_size = int.from_bytes(raw[at + 40:at + 44], "little")
        guid = raw[at + 44:at + 60]
        name = raw[at + VARIABLE_HEADER:at + VARIABLE_HEADER + name_size].decode("utf-16-le").rstrip("\0")
        data = raw[at + VARIABLE_HEADER + name_size:at + VARIABLE_HEADER + name_size + data_size]
        records.append((state, attributes, name, guid, data))
        at = (at + VARIABLE_HEADER + name_size + data_size + 3) & ~3
    return records


def current_variables(path):
    """{(name, vendor GUID bytes): (attributes, data)} of the variables the
    store in `path` holds now."""
    current = {}
    for state, attributes, name, guid, data in variable_records(path):
        if state == VARIABLE_ADDED or (state == VARIABLE_IN_DELETION and (name, guid) not in current):
            current[(name, guid)] = (attributes, data)
    return current


def side_by_side_limit():
    """How many machines run at once: one per processor this process may
    use (taskset, a CI runner's share), as each TCG guest keeps one busy."""
    return max(1, len(os.sched_getaffinity(0)))


def run_side_by_side(names, work, run):
    """Runs `run(name, folder)` for every name, each in work/<name>, as many
    at once as side_by_side_limit() allows, where run returns (failures,
    figures); prints every failure and a line of figures per name (with
    the step that came closest to its budget, when the figures hold the
    steps) and writes them all to work/figures.json. Returns the exit
    status: 1 when any run failed."""
    os.makedirs(work, exist_ok=True)
    with concurrent.futures.ThreadPoolExecutor(max_workers=min(len(names), side_by_side_limit())) as pool:
        runs = {name: pool.submit(run, name, os.path.join(work, name)) for name in names}
        results = {name: future.result() for name, future in runs.items()}
    failed = False
    for name, (failures, figures) in results.items():
        for failure in failures:
            print(f"FAIL ({name}): {failure}")
        failed |= bool(failures)
        print(f"{name}: {'ok' if not failures else 'failed'}: {json.dumps(figures)}")
        if figures.get("steps"):
            print(f"{name}: {tightest_step(figures['steps'])}")
    with open(os.path.join(work, "figures.json"), "w") as out:
        json.dump({name: figures for name, (_, figures) in results.items()}, out, indent=2)
    return 1 if failed else 0


class StepTimeout(TimeoutError):
    """A wait ran past its step's budget (or the test's time limit)."""


class Steps:
    """The named steps of one run, each with its time budget.

    A step is a stretch of a run a person would name ("second boot: the
    shell's prompt") and its budget the longest the run goes on waiting in
    it: every wait inside ends when the budget does, and the StepTimeout
    then says which card, which step and what it waited for. A budget
    catches a hang; it is no speed goal, and a step that ends within it
    passes however long it took. Budgets are set from the step's time on a
    small, busy machine with room to spare (each test says what its steps
    take there); each step's time and budget are kept for the figures, so
    that the margins can be seen.

    Steps nest: an inner step ends no later than the one around it. A wait
    outside every step ends with its own timeout, named by what it waits
    for. No wait goes past the test's time limit.
    """

    def __init__(self, card):
        self.card = card
        self.open = []  # (name, budget, end) from the outermost in
        self.record = {}  # name -> {"seconds", "budget"}, in order
        limit = os.environ.get(TIME_LIMIT_VARIABLE)
        self.limit = float(limit) if limit else None

    def test_deadline(self):
        return STARTED + self.limit - REPORT_SECONDS if self.limit else None

    @contextlib.contextmanager
    def __call__(self, name, budget):
        """`with steps("name", seconds):` the step, timed and bounded."""
        start = time.monotonic()
        end = start + budget
        if self.open:
            end = min(end, self.open[-1][2])
        self.open.append((name, budget, end))
        try:
            yield
        finally:
            self.open.pop()
            key, n = name, 2
            while key in self.record:
                key, n = f"{name} ({n})", n + 1
            self.record[key] = {"seconds": round(time.monotonic() - start, 1), "budget": budget}

    def current(self):
        return self.open[-1][0] if self.open else None

    def wait_end(self, timeout=None):
        """When a wait that starts now must end: at the end of the current
        step, of its own timeout, or of the test's time limit."""
        now = time.monotonic()
        ends = [self.open[-1][2]] if self.open else []
        if timeout is not None:
            ends.append(now + timeout)
        deadline = self.test_deadline()
        if deadline is not None:
            ends.append(deadline)
        return min(ends) if ends else now + 3600

    def timed_out(self, what, started, timeout=None):
        """The StepTimeout of a wait for `what` that began at `started`."""
        waited = time.monotonic() - started
        name = self.current()
        where = f"step {name!r}" if name else "a wait outside any step"
        text = f"{self.card}: {where} waited {waited:.0f} s for {what}"
        deadline = self.test_deadline()
        if deadline is not None and time.monotonic() >= deadline - 0.5:
            text += f", as the test's time limit (its ctest TIMEOUT, {self.limit:.0f} s) came near"
        elif name and (timeout is None or self.open[-1][2] <= started + timeout):
            text += f" (its budget: {self.open[-1][1]} s)"
        return StepTimeout(text)

    def figures(self):
        return dict(self.record)


def tightest_step(steps):
    """A line on the step that used most of its budget."""
    name, entry = max(steps.items(), key=lambda item: item[1]["seconds"] / max(item[1]["budget"], 1))
    return (f"the step closest to its budget: {name!r}, {entry['seconds']} s of {entry['budget']} s "
            f"({100 * entry['seconds'] / max(entry['budget'], 1):.0f}%)")


def clean(raw):
    """The console text as a person reads it: no terminal escapes or CRs."""
    return ESCAPES.sub("", raw.decode("latin-1")).replace("\r", "")


class Stream:
    """Bytes of one pipe with their arrival times."""

    def __init__(self, log_path):
        self.raw = bytearray()
        self.stamps = []  # (offset in raw, monotonic time) per chunk
        self.log = open(log_path, "wb")

    def add(self, chunk, now):
        self.stamps.append((len(self.raw), now))
        self.raw += chunk
        self.log.write(chunk)
        self.log.flush()

    def time_at(self, offset):
        """When the byte at `offset` arrived."""
        when = None
        for start, stamp in self.stamps:
            if start > offset:
                break
            when = stamp
        return when

    def close(self):
        self.log.close()


class Machine:
    """A running QEMU. Use as a context manager; it is killed on leaving."""

    def __init__(self, work, card, folder, variables, code, extra=(), memory_mib=256, display=None):
        """`card` names one of CARDS, or with `display` (QEMU's arguments
        for the display device) just the machine."""
        self.work = work
        self.card = card
        self.serial = Stream(os.path.join(work, "serial.log"))
        self.debug = Stream(os.path.join(work, "debug.log"))
        self.monitor_path = os.path.join(work, "monitor.sock")
        debug_fifo = os.path.join(work, "debug.fifo")
        for path in (self.monitor_path, debug_fifo):
            if os.path.exists(path):
                os.remove(path)
        os.mkfifo(debug_fifo)
        command = [
            QEMU, "-machine", "q35", "-accel", "tcg", "-m", str(memory_mib),
            "-nodefaults", "-display", "none", *(display if display is not None else CARDS[card]), "-net", "none",
            "-drive", f"if=pflash,format=raw,unit=0,readonly=on,file={code}",
            "-drive", f"if=pflash,format=raw,unit=1,file={variables}",
            "-drive", f"file=fat:rw:{folder},format=raw,if=ide",
            "-serial", "stdio",
            "-chardev", f"pipe,id=debugport,path={debug_fifo}",
            "-device", "isa-debugcon,iobase=0x402,chardev=debugport",
            "-monitor", f"unix:{self.monitor_path},server,nowait",
            *extra,
        ]
        self.qemu = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT)
        # QEMU opens the pipe for writing; this end must be open for it to go on.
        self.debug_fd = os.open(debug_fifo, os.O_RDONLY | os.O_NONBLOCK)
        self.monitor = None
        self.seen = 0  # serial offset up to which `expect` has consumed
        self.steps = Steps(card)

    def step(self, name, budget):
        """`with machine.step("second boot: the shell's prompt", 240):` a
        named step with its time budget (Steps)."""
        return self.steps(name, budget)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        if self.qemu.poll() is None:
            self.qemu.kill()
        self.qemu.wait()
        self.pump(0)
        os.close(self.debug_fd)
        if self.monitor is not None:
            self.monitor.close()
        self.serial.close()
        self.debug.close()

    def pump(self, timeout):
        """Reads what has arrived, waiting up to `timeout` seconds for it.
        False when QEMU has gone."""
        fds = [self.qemu.stdout.fileno(), self.debug_fd]
        ready, _, _ = select.select(fds, [], [], timeout)
        alive = True
        now = time.monotonic()
        for fd in ready:
            try:
                chunk = os.read(fd, 65536)
            except BlockingIOError:
                continue
            if fd == self.debug_fd:
                if chunk:
                    self.debug.add(chunk, now)
            elif chunk:
                self.serial.add(chunk, now)
            else:
                alive = False
        return alive and self.qemu.poll() is None

    def text(self, start=0, end=None):
        """The console text of the serial bytes from `start` to `end`."""
        return clean(bytes(self.serial.raw[start:end]))

    def debug_lines(self):
        """(time, line) of every whole line on the debug port."""
        lines, start = [], 0
        raw = bytes(self.debug.raw)
        while True:
            end = raw.find(b"\n", start)
            if end < 0:
                return lines
            lines.append((self.debug.time_at(start), raw[start:end].decode("latin-1").rstrip("\r")))
            start = end + 1

    def exception(self):
        return EXCEPTION.search(self.text()) or EXCEPTION.search(bytes(self.debug.raw).decode("latin-1"))

    def end_failures(self):
        """At the end of a run: reads what is still arriving, and a CPU
        exception the firmware reported is the one failure returned."""
        self.pump(0.2)
        return ["the firmware reported a CPU exception"] if self.exception() else []

    def expect(self, pattern, timeout=None, step=None, what=None):
        """Waits for `pattern` (a regex on the cleaned text after what was
        consumed before); returns (match, time it arrived) and consumes up
        to it. The wait ends with the current step's budget or `timeout`,
        whichever comes first; with `step` it is a step of its own of that
        name, whose budget is `timeout`. Raises StepTimeout (a
        TimeoutError) naming the step and `what` (by default the pattern),
        or RuntimeError on a CPU exception or a QEMU that exited."""
        if step is not None:
            with self.step(step, timeout):
                return self.expect(pattern, what=what)
        regex = re.compile(pattern) if isinstance(pattern, str) else pattern
        what = what or repr(regex.pattern)
        started = time.monotonic()
        deadline = self.steps.wait_end(timeout)
        while True:
            raw = bytes(self.serial.raw[self.seen:])
            text = clean(raw)
            found = regex.search(text)
            if found:
                # The raw offset of the match's end: clean() drops bytes, so
                # find the shortest raw prefix whose cleaned text holds it.
                end = self._raw_end(raw, found.end())
                when = self.serial.time_at(self.seen + max(end - 1, 0))
                self.seen += end
                return found, when
            if self.exception():
                self.pump(1)
                raise RuntimeError("the firmware reported a CPU exception")
            left = deadline - time.monotonic()
            if left <= 0:
                raise self.steps.timed_out(what, started, timeout)
            if not self.pump(min(left, 0.2)):
                step = self.steps.current()
                raise RuntimeError(f"{self.card}: QEMU exited" + (f" in step {step!r}" if step else "") +
                                   f" while waiting for {what}")

    @staticmethod
    def _raw_end(raw, clean_end):
        low, high = 0, len(raw)
        while low < high:
            middle = (low + high) // 2
            if len(clean(raw[:middle])) >= clean_end:
                high = middle
            else:
                low = middle + 1
        return low

    def send(self, text):
        self.qemu.stdin.write(text.encode("latin-1"))
        self.qemu.stdin.flush()

    def type_line(self, line):
        """Types a shell command a few characters at a time, as the serial
        line takes them, and Enter; returns the time Enter was sent."""
        for start in range(0, len(line), 8):
            self.send(line[start:start + 8])
            self.pump(0.02)
        self.send("\r")
        return time.monotonic()

    def screendump(self, path, device=None):
        """QEMU's own picture of the display (of the display device with
        QEMU id `device` where the machine has several), as a PPM file at
        `path`."""
        if self.monitor is None:
            self.monitor = Monitor(self.monitor_path)
        started = time.monotonic()
        try:
            self.monitor.command(f"screendump {path}{'' if device is None else ' ' + device}", max(self.steps.wait_end(60) - started, 1))
        except OSError as error:  # socket.timeout among them
            raise self.steps.timed_out(f"QEMU's monitor to take a screenshot ({error})", started) from error
        return path


class Monitor:
    """QEMU's human monitor on a Unix socket."""

    def __init__(self, path):
        deadline = time.monotonic() + 10
        while True:
            try:
                self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                self.sock.connect(path)
                break
            except OSError:
                self.sock.close()
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.1)
        self.read_prompt()

    def read_prompt(self, timeout=60):
        text = b""
        self.sock.settimeout(timeout)
        while not text.endswith(b"(qemu) "):
            chunk = self.sock.recv(4096)
            if not chunk:
                break
            text += chunk
        return text

    def command(self, line, timeout=60):
        self.sock.sendall(line.encode() + b"\n")
        return self.read_prompt(timeout)

    def close(self):
        self.sock.close()
