#!/usr/bin/python3
"""The Graphics Output Protocol's conformance checks in OVMF, on every QEMU display card.

For each card OVMF boots under QEMU with a fresh variable store, and the
harness works its shell over the serial line. GopConformance.efi checks a
GOP: QueryMode and SetMode of mode numbers that do not exist and with null
arguments, every mode's information, setting it, its FrameBufferSize, Blt
operations that do not exist, the screen black after SetMode (also of the
mode it is in), a half-screen fill read back exactly, and a stress sweep of
the four Blt operations at the screen's corners and inside it with four
Delta values, each read back exactly. It prints one line per check and mode.

- On the five cards OVMF drives (std, cirrus, vmware, qxl-vga, virtio-vga)
  it runs first on the firmware's own GOP, the control; then the shell
  loads LegacyBiosProvider.efi and LegacyVideo.efi and hands the card over
  (disconnect, connect with our driver, connect -r) and it runs on ours.
- On ati-vga, which OVMF has no driver for, the shell's load of both images
  puts our GOP on the card, and it runs on ours.

Our GOP must pass every check on every card, except the checks listed in
EXPECTED_FAILURES, which must still fail (so that the list is emptied when
they are mended). Where the firmware's own driver fails a check, the report
says so and the test goes on. The report (report.md and report.json: each
check by card and driver), the serial and debug-port logs stay under --work;
the run times go to figures.json.
"""

import json
import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ovmf_console  # noqa: E402  (the shell on the serial line, the hand-over)
import ovmf_session  # noqa: E402

FIRMWARE_DRIVEN = ovmf_console.FIRMWARE_DRIVEN
ALL_CARDS = ovmf_console.ALL_CARDS
APP, VIDEO, PROVIDER = "GopConformance.efi", ovmf_console.VIDEO, ovmf_console.PROVIDER
# Every mode of every card, read back several times, under TCG: about
# 15 s on two busy cores. The budget of each run of the app
# (ovmf_session.Steps), and of the other steps.
APP_SECONDS = 300
STEP_SECONDS = 120

# Checks our GOP is known to fail until the mend is merged, each with the
# reason. The test fails if one of them passes on every card: then it is
# mended, and its entry must go.
EXPECTED_FAILURES = {}

BEGIN = re.compile(r"^GOPCONF begin gop=(\d+) handle=(\w+) driver=(\S+) modes=(\d+) mode=(\d+)\s*$", re.M)
END = re.compile(r"^GOPCONF end pass=(\d+) fail=(\d+) skip=(\d+)\s*$", re.M)
RESULT = re.compile(r"^GOPCONF (PASS|FAIL|SKIP) (\S+) mode=(\S+) (\S+) (\S+) (.*?)\s*$", re.M)


def parse_run(text):
    """The app's output: its begin line, its end line and the outcomes as
    {check: {"mode": [(outcome, mode, size, format, detail)]}}."""
    begin, end = BEGIN.search(text), END.search(text)
    results = {}
    for outcome, check, mode, size, pixel_format, detail in RESULT.findall(text):
        results.setdefault(check, []).append((outcome, mode, size, pixel_format, detail))
    return {
        "begin": begin.groupdict() if begin else None,
        "driver": begin.group(3) if begin else None,
        "modes": int(begin.group(4)) if begin else 0,
        "totals": [int(n) for n in end.groups()] if end else None,
        "results": results,
    }


def run_app(shell, folder, name, drawn_by="the GOP"):
    """Runs the app on the GOP the shell has now (the step "<drawn_by>:
    GopConformance.efi"); keeps its output in folder/<name>.txt and returns
    (parsed run, seconds)."""
    with shell.machine.step(f"{drawn_by}: {APP}", APP_SECONDS):
        output, seconds = shell.run(APP, timeout=APP_SECONDS)
    with open(os.path.join(folder, f"{name}.txt"), "w") as out:
        out.write(output)
    return parse_run(output), round(seconds, 1)


def summary(run):
    """{check: {"outcome", "text", "detail"}} of one run: passed in every
    mode, skipped, or failed in some, with the first failure."""
    table = {}
    for check, entries in run["results"].items():
        failed = [e for e in entries if e[0] == "FAIL"]
        passed = [e for e in entries if e[0] == "PASS"]
        scope = "modes" if entries[0][1] != "-" else "runs"
        if failed:
            first = failed[0]
            where = f"mode {first[1]} {first[2]}" if first[1] != "-" else "the protocol"
            table[check] = {"outcome": "FAIL", "text": f"FAIL {len(failed)}/{len(entries)}",
                            "detail": f"{where}: {first[4]}"}
        elif passed:
            table[check] = {"outcome": "PASS", "text": f"pass {len(passed)} {scope}", "detail": ""}
        else:
            table[check] = {"outcome": "SKIP", "text": "skip", "detail": entries[0][4]}
    return table


def check_ours(run, card):
    """The failures of our GOP's run: every check passes, the expected
    failures fail."""
    failures = []
    if run["begin"] is None or run["totals"] is None:
        return [f"{card}: GopConformance.efi did not run to its end on our GOP"]
    if run["driver"] != VIDEO:
        failures.append(f"{card}: the GOP checked was made by {run['driver']}, not {VIDEO}")
    if run["modes"] == 0:
        failures.append(f"{card}: our GOP offers no mode")
    for check, entry in summary(run).items():
        if entry["outcome"] == "FAIL" and check not in EXPECTED_FAILURES:
            failures.append(f"{card}: our GOP fails {check} in {entry['text'][5:]}: {entry['detail']}")
        if entry["outcome"] == "SKIP":
            failures.append(f"{card}: {check} could not be checked on our GOP: {entry['detail']}")
    return failures


def run_card(card, work, code, template, images):
    figures = {"card": card}
    failures, runs = [], {}
    folder, variables = ovmf_session.prepare_disk(work, template, images)
    t0 = time.monotonic()
    with ovmf_session.Machine(work, card, folder, variables, code) as machine:
        shell = ovmf_console.Shell(machine, t0)
        try:
            shell.wait_for_shell()
            shell.run("fs0:")
            if card in FIRMWARE_DRIVEN:
                runs["firmware"], figures["firmware_seconds"] = run_app(shell, work, "firmware",
                                                                        "the firmware's driver")
            with machine.step(f"load {PROVIDER} and {VIDEO}", STEP_SECONDS):
                shell.run(f"load {PROVIDER}")
                shell.run(f"load {VIDEO}")
            if card in FIRMWARE_DRIVEN:
                controller, driver, _ = ovmf_console.handles(shell)
                ovmf_console.hand_over(shell, controller, driver, VIDEO)
            runs["ours"], figures["ours_seconds"] = run_app(shell, work, "ours", VIDEO)
            failures += check_ours(runs["ours"], card)
        except (TimeoutError, RuntimeError) as error:
            failures.append(f"{card}: {error}")
        finally:
            failures += [f"{card}: {failure}" for failure in machine.end_failures()]
    figures["seconds"] = round(time.monotonic() - t0, 1)
    figures["steps"] = machine.steps.figures()
    figures["modes"] = {driver: run["modes"] for driver, run in runs.items()}
    with open(os.path.join(work, "summary.json"), "w") as out:
        json.dump({driver: summary(run) for driver, run in runs.items()}, out, indent=2)
    return failures, figures


def report(work, cards):
    """report.md and report.json from each card's figures: each check by
    card and driver, then the first failure of each failing cell."""
    with open(os.path.join(work, "figures.json")) as source:
        figures = json.load(source)
    for card in cards:
        path = os.path.join(work, card, "summary.json")
        if os.path.exists(path):
            with open(path) as source:
                figures[card]["summary"] = json.load(source)
    checks = []
    for card in cards:
        for table in figures.get(card, {}).get("summary", {}).values():
            checks += [check for check in table if check not in checks]
    columns = [(card, driver) for card in cards for driver in ("ours", "firmware")
               if driver in figures.get(card, {}).get("summary", {})]
    lines = ["# GOP conformance in OVMF",
             "",
             "Each cell: the modes (or runs, for the protocol's checks) that passed, or FAIL failed/all.",
             "\"ours\" is LegacyVideo.efi on LegacyBiosProvider.efi, \"firmware\" the firmware's own driver.",
             "",
             "| check | " + " | ".join(f"{card} {driver}" for card, driver in columns) + " |",
             "|---|" + "---|" * len(columns)]
    details = []
    for check in checks:
        cells = []
        for card, driver in columns:
            entry = figures[card]["summary"][driver].get(check)
            cells.append(entry["text"] if entry else "-")
            if entry and entry["outcome"] != "PASS":
                details.append(f"- {check}, {card} {driver}: {entry['detail']}")
        lines.append(f"| {check} | " + " | ".join(cells) + " |")
    lines += ["", "First failure of each failing cell:", ""] + details
    lines += ["", "Modes: " + ", ".join(f"{card} {driver} {figures[card]['modes'][driver]}" for card, driver in columns),
              "Seconds per run: " + ", ".join(
                  f"{card} {driver} {figures[card].get(driver + '_seconds')}" for card, driver in columns)]
    lines += ["", "Expected failures of our GOP: " +
              ("; ".join(f"{check} ({why})" for check, why in EXPECTED_FAILURES.items()) or "none")]
    with open(os.path.join(work, "report.md"), "w") as out:
        out.write("\n".join(lines) + "\n")
    with open(os.path.join(work, "report.json"), "w") as out:
        json.dump({card: figures[card].get("summary", {}) for card in cards}, out, indent=2)
    print("\n".join(lines))
    return figures


def expected_failures_still_fail(figures, cards):
    """An expected failure that passes on our GOP everywhere is mended."""
    failures = []
    for check in EXPECTED_FAILURES:
        outcomes = [figures[card].get("summary", {}).get("ours", {}).get(check, {}).get("outcome") for card in cards]
        if outcomes and all(outcome == "PASS" for outcome in outcomes):
            failures.append(f"{check} now passes on our GOP on every card: take it out of EXPECTED_FAILURES")
    return failures


def main():
    parser = ovmf_session.harness_arguments(__doc__, "a directory for the runs, their logs and the report")
    parser.add_argument("--app", required=True)
    parser.add_argument("--card", action="append", choices=ALL_CARDS, help="one card (default: all six)")
    args = parser.parse_args()
    code, template = ovmf_session.firmware_files()
    images = {APP: args.app, **ovmf_session.our_images(args)}
    ovmf_session.fresh_work(args.work)
    cards = args.card or ALL_CARDS
    status = ovmf_session.run_side_by_side(cards, args.work,
                                           lambda card, work: run_card(card, work, code, template, images))
    figures = report(args.work, cards)
    late = expected_failures_still_fail(figures, cards)
    for failure in late:
        print(f"FAIL: {failure}")
    return 1 if status or late else 0


if __name__ == "__main__":
    sys.exit(ovmf_session.exit_status(main))
