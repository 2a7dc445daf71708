#!/usr/bin/python3
"""The figures of docs/performance.md, made from one run of the benchmarks.

    docs/refresh_performance.py --build build --run   run the benchmarks, keep the run, write the figures
    docs/refresh_performance.py --write               write the figures from the kept run again
    docs/refresh_performance.py --check               fail when performance.md is not what the kept run gives

A run (`make performance`) starts each program of BENCHMARKS once, one after
the other, pinned to one processor (--cpu), with every benchmark repeated
three times, and keeps Google Benchmark's JSON of each program in
docs/benchmarks/<program>.json (its aggregates left out: the figures are
taken from the repetitions) and the machine and its load in
docs/benchmarks/run.json.

Each generated part of performance.md lies between the lines
`<!-- figures: NAME -->` and `<!-- end of figures -->`, and is what the
renderer NAME of RENDERERS makes of the kept run. A renderer takes the runs
(a Run per program) and returns markdown; Run reads any program's Google
Benchmark JSON: each benchmark's repetitions, and the median and spread of
its time or of any counter. So a program's figures fit in with a renderer
of a few lines; `--check` (the test docs.performance) keeps the page and
the kept run together.
"""

import argparse
import datetime
import json
import os
import re
import statistics
import subprocess
import sys

DOCS = os.path.dirname(os.path.abspath(__file__))
PAGE = os.path.join(DOCS, "performance.md")
KEPT = os.path.join(DOCS, "benchmarks")
# The programs of a run, in build/bin/, and the arguments each gets besides
# the repetitions and the JSON output.
BENCHMARKS = {
    "linear_blt_bench": [],
    "planar_blt_bench": [],
    "probe_bench": [],
    "emu_bench": [],
}
REPETITIONS = 3
BEGIN = re.compile(r"^<!-- figures: ([\w-]+) -->$")
END = "<!-- end of figures -->"
TIME_UNITS = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}


class Run:
    """One program's Google Benchmark JSON: the repetitions of each
    benchmark (by its run_name), in the order they ran."""

    def __init__(self, data):
        self.context = data["context"]
        self.repetitions = {}
        for entry in data["benchmarks"]:
            if entry.get("run_type") != "aggregate":
                self.repetitions.setdefault(entry["run_name"], []).append(entry)

    def find(self, prefix):
        """The benchmark named `prefix`, or `prefix/...` (Google Benchmark
        appends iterations and manual_time); None when there is none."""
        return next((name for name in self.repetitions if name == prefix or name.startswith(prefix + "/")), None)

    def matching(self, pattern):
        """(name, match) of every benchmark whose name `pattern` matches
        from its start, in order."""
        regex = re.compile(pattern)
        return [(name, regex.match(name)) for name in self.repetitions if regex.match(name)]

    def error(self, name):
        return next((entry.get("error_message", "error") for entry in self.repetitions[name]
                     if entry.get("error_occurred")), None)

    def values(self, name, field="time"):
        """The field of each repetition: "time" (seconds per iteration) or
        a counter."""
        entries = [entry for entry in self.repetitions[name] if not entry.get("error_occurred")]
        if field == "time":
            return [entry["real_time"] * TIME_UNITS[entry["time_unit"]] for entry in entries]
        return [entry[field] for entry in entries]

    def median(self, name, field="time"):
        return statistics.median(self.values(name, field))

    def spread(self, name, field="time"):
        """Half the range of the repetitions over their median."""
        values = self.values(name, field)
        middle = statistics.median(values)
        return (max(values) - min(values)) / 2 / middle if middle else 0.0

    def context_list(self, prefix):
        """The context entries "<prefix> <index>", in index order, each
        split at its tabs."""
        entries = [(key, value) for key, value in self.context.items() if key.startswith(prefix + " ")]
        return [value.split("\t") for _, value in sorted(entries, key=lambda item: int(item[0].split()[-1]))]


# ---- formats -------------------------------------------------------------


def seconds(value):
    if value < 1e-6:
        return f"{value * 1e9:.0f} ns"
    if value < 1e-3:
        return f"{value * 1e6:.3g} us"
    return f"{value * 1e3:.3g} ms"


def ratio(value):
    return f"{value:.2f}"


def count(value):
    """Thousands separated; one decimal when not whole."""
    whole = round(value)
    return f"{value:.1f}" if abs(value - whole) > 0.05 else f"{whole:,}"


def with_spread(run, name, field, form):
    """The median in `form`, and its spread: "2.08 ms ±3%"."""
    return f"{form(run.median(name, field))} ±{100 * run.spread(name, field):.0f}%"


def table(header, aligns, rows):
    lines = ["| " + " | ".join(header) + " |", "|" + "|".join(aligns) + "|"]
    lines += ["| " + " | ".join(row) + " |" for row in rows]
    return "\n".join(lines)


# ---- the renderers ---------------------------------------------------------

CACHES = ["warm", "flushed"]


def blt_table(run):
    """The Blt benchmark's table: per case and cache state the builds side
    by side (time per operation, its ratio to the floor), then the PCI I/O
    calls and frame-buffer bytes, which do not depend on the build (where
    one build's differ, the cell says so)."""
    builds = run.context_list("blt_build")
    header = ["Operation", "Floor", "Caches"]
    for _, title in builds:
        header += [title, "x floor"]
    header += ["PCI I/O calls", "frame-buffer bytes"]
    rows = []
    for key, title, floor in run.context_list("blt_case"):
        for caches in CACHES:
            names = [run.find(f"{key}/{build}/{caches}") for build, _ in builds]
            if not any(names):
                continue
            row, counted, differs = [title, floor, caches], None, ""
            for (_, build_title), name in zip(builds, names):
                if name is None or run.error(name):
                    row += ["error" if name else "", ""]
                    continue
                row += [with_spread(run, name, "time", seconds), with_spread(run, name, "x_floor", ratio)]
                if counted is None:
                    counted = name
                elif any(abs(run.median(counted, field) - run.median(name, field)) > 0.05
                         for field in ("pci_calls", "fb_bytes")):
                    differs += f" ({build_title}: {count(run.median(name, 'pci_calls'))})"
            if counted is None:
                row += ["", ""]
            else:
                row += [count(run.median(counted, "pci_calls")) + differs, count(run.median(counted, "fb_bytes"))]
            rows.append(row)
    return table(header, ["---"] * 3 + ["---:"] * (len(header) - 3), rows)


def linear_scroll(runs):
    """The 32-bit console scroll split the way its work is: the PCI I/O
    write path per changed run (the scroll less the same scroll with the
    writes stubbed out) and the Blt's own work per changed byte."""
    run = runs["linear_blt_bench"]
    rows, change = [], None
    for build, title in run.context_list("blt_build"):
        for caches in CACHES:
            whole = run.find(f"scroll_32/{build}/{caches}")
            compute = run.find(f"scroll_compute_32/{build}/{caches}")
            if whole is None or compute is None or run.error(whole) or run.error(compute):
                continue
            change = (run.median(whole, "changed_runs"), run.median(whole, "changed_bytes"))
            scroll_time, compute_time = run.median(whole), run.median(compute)
            rows.append([title, caches, count(run.median(whole, "mem_write_calls")),
                         with_spread(run, whole, "time", seconds), with_spread(run, compute, "time", seconds),
                         seconds((scroll_time - compute_time) / change[0]), f"{compute_time / change[1] * 1e9:.3f} ns",
                         with_spread(run, compute, "x_floor", ratio)])
    if change is None:
        return "(no scroll in the run)"
    return (f"Per scroll: {count(change[0])} maximal runs of changed pixels, {count(change[1])} changed bytes.\n\n" +
            table(["Build", "Caches", "Mem.Write calls", "scroll", "compute", "PCI I/O per run",
                   "compute per changed byte", "compute x floor"], ["---", "---"] + ["---:"] * 6, rows))


# The probe as it was before its table grew by doubling, measured once on
# the same machine: (time, 4F01h calls) by list.
PROBE_BEFORE = {
    ("ProbeAgainstListLength", 1000): "4.1 ms (1,000)",
    ("ProbeAgainstListLength", 16000): "718 ms (16,000)",
    ("ProbeAgainstListLength", 64000): "71 s, 44 s of CPU (64,000)",
    ("ProbeAgainstListLength", 489472): "26 min (489,472)",
}


def probe(runs):
    run = runs["probe_bench"]
    rows = []
    for name, found in run.matching(r"(Probe\w+)/(\d+)"):
        entries, calls = run.median(name, "entries"), run.median(name, "modeinfo_calls")
        records = run.median(name, "records")
        if records == 1:
            what = f"{count(entries)} entries of one mode"
        elif calls == entries:
            what = f"{count(entries)} distinct modes"
        else:
            what = f"{count(entries)} entries, {count(calls)} distinct"
        rows.append([what, count(calls), count(records), with_spread(run, name, "time", seconds),
                     seconds(run.median(name, "ns_per_entry")),
                     PROBE_BEFORE.get((found.group(1), int(found.group(2))), "")])
    return table(["List", "4F01h calls", "GOP modes", "Time", "per entry", "before: time (4F01h calls)"],
                 ["---"] + ["---:"] * 4 + ["---"], rows)


NUMBERS = {2: "two", 3: "three", 4: "four", 5: "five"}


def load_text(load):
    return f"{load:.1f}"


def the_run(runs, kept):
    """Where, when and under what load the figures were taken."""
    machine = kept["machine"]
    programs = ", ".join(f"`{program}`" for program in kept["programs"])
    starts = [kept["programs"][program]["load_before"] for program in kept["programs"]]
    ends = [kept["programs"][program]["load_after"] for program in kept["programs"]]
    cache = machine.get("last_level_cache_mib")
    times = NUMBERS.get(kept["repetitions"], str(kept["repetitions"]))
    lines = [
        f"From one run of `make performance` (`docs/refresh_performance.py --run`) on {kept['date']}, "
        f"commit {kept['commit']}: {programs}, one after the other on CPU {kept['cpu']} "
        f"(`taskset -c {kept['cpu']}`), every benchmark {times} times "
        f"(`--benchmark_repetitions={kept['repetitions']}`). Each figure is the median of the "
        f"{times}; ±: half their range, over the median.",
        "",
        f"Machine: {machine['model']}, {machine['cpus']} CPUs online"
        + (f", last-level cache {cache} MiB" if cache else "") + f" ({machine['kind']}). "
        f"Load average over a minute: {load_text(min(starts))} to {load_text(max(starts))} as the programs "
        f"started, {load_text(min(ends))} to {load_text(max(ends))} as they ended"
        f" ({kept['load_note']}).",
    ]
    return "\n".join(lines)


def spread_summary(runs, program):
    """The spread of a program's times: median and largest, with the case."""
    run = runs[program]
    spreads = [(run.spread(name), name) for name in run.repetitions if not run.error(name)]
    spreads.sort()
    largest, where = spreads[-1]
    where = re.sub(r"/(?:iterations:\d+|manual_time)", "", where)
    middle = statistics.median(spread for spread, _ in spreads)
    return (f"Spread of the {len(spreads)} times: ±{100 * middle:.0f}% at the median, "
            f"±{100 * largest:.0f}% at most (`{where}`).")


RENDERERS = {
    "run": the_run,
    "linear-blt": lambda runs, kept: blt_table(runs["linear_blt_bench"]) + "\n\n" +
    spread_summary(runs, "linear_blt_bench"),
    "linear-scroll": lambda runs, kept: linear_scroll(runs),
    "planar-blt": lambda runs, kept: blt_table(runs["planar_blt_bench"]) + "\n\n" +
    spread_summary(runs, "planar_blt_bench"),
    "probe": lambda runs, kept: probe(runs) + "\n\n" + spread_summary(runs, "probe_bench"),
}


# ---- a run, and the page ---------------------------------------------------


def machine_description():
    """The processor, the CPUs online, the last-level cache and whether
    this is a virtual machine, from /proc and /sys."""
    fields = {}
    with open("/proc/cpuinfo") as cpuinfo:
        for line in cpuinfo:
            key, _, value = line.partition(":")
            fields.setdefault(key.strip(), value.strip())
    model = fields.get("model name", "unknown processor")
    if "cpu family" in fields:
        model += f" (family {fields['cpu family']}, model {fields.get('model')})"
    caches = "/sys/devices/system/cpu/cpu0/cache"
    largest = (0, None)
    for index in os.listdir(caches) if os.path.isdir(caches) else []:
        try:
            level = int(open(os.path.join(caches, index, "level")).read())
            size = open(os.path.join(caches, index, "size")).read().strip()
        except (OSError, ValueError):
            continue
        if level > largest[0] and size.endswith("K"):
            largest = (level, int(size[:-1]) // 1024)
    virtual = "hypervisor" in fields.get("flags", "").split()
    return {"model": model, "cpus": os.cpu_count(), "last_level_cache_mib": largest[1],
            "kind": "a virtual machine" if virtual else "no hypervisor"}


def run_benchmarks(build, cpu, note):
    """Runs every program of BENCHMARKS; keeps each one's JSON and
    run.json. Returns 1 when one failed."""
    os.makedirs(KEPT, exist_ok=True)
    commit = subprocess.run(["git", "-C", DOCS, "rev-parse", "--short", "HEAD"], capture_output=True, text=True,
                            check=False).stdout.strip() or "unknown"
    kept = {"date": datetime.date.today().isoformat(), "commit": commit, "cpu": cpu, "repetitions": REPETITIONS,
            "machine": machine_description(), "load_note": note, "programs": {}}
    failed = 0
    for program, extra in BENCHMARKS.items():
        out = os.path.join(KEPT, program + ".json")
        command = ["taskset", "-c", str(cpu), os.path.join(build, "bin", program),
                   f"--benchmark_repetitions={REPETITIONS}", f"--benchmark_out={out}",
                   "--benchmark_out_format=json", *extra]
        print(" ".join(command), flush=True)
        before = os.getloadavg()[0]
        result = subprocess.run(command, check=False)
        after = os.getloadavg()[0]
        if result.returncode != 0:
            print(f"{program} failed (exit status {result.returncode})")
            failed = 1
        with open(out) as source:
            data = json.load(source)
        data["benchmarks"] = [entry for entry in data["benchmarks"] if entry.get("run_type") != "aggregate"]
        with open(out, "w") as sink:
            json.dump(data, sink, indent=1)
            sink.write("\n")
        kept["programs"][program] = {"arguments": command[3:], "load_before": round(before, 2),
                                     "load_after": round(after, 2)}
    with open(os.path.join(KEPT, "run.json"), "w") as sink:
        json.dump(kept, sink, indent=1)
        sink.write("\n")
    return failed


def read_kept():
    with open(os.path.join(KEPT, "run.json")) as source:
        kept = json.load(source)
    runs = {}
    for program in kept["programs"]:
        with open(os.path.join(KEPT, program + ".json")) as source:
            runs[program] = Run(json.load(source))
    return kept, runs


def refreshed(page, kept, runs):
    """The page with each generated part made again; raises KeyError for
    an unknown renderer."""
    out, lines, at = [], page.split("\n"), 0
    while at < len(lines):
        out.append(lines[at])
        begin = BEGIN.match(lines[at])
        at += 1
        if not begin:
            continue
        end = lines.index(END, at)
        out += RENDERERS[begin.group(1)](runs, kept).split("\n")
        out.append(END)
        at = end + 1
    return "\n".join(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    mode = parser.add_mutually_exclusive_group(required=True)
    mode.add_argument("--run", action="store_true", help="run the benchmarks, then write the figures")
    mode.add_argument("--write", action="store_true", help="write the figures from the kept run")
    mode.add_argument("--check", action="store_true", help="fail when the page is not the kept run's")
    parser.add_argument("--build", default="build", help="the build tree (with --run)")
    parser.add_argument("--cpu", type=int, default=(os.cpu_count() or 1) - 1,
                        help="the processor the programs run on (with --run; default: the last)")
    parser.add_argument("--load-note", default="other work on the shared machine",
                        help="what the load came from, for the page (with --run)")
    args = parser.parse_args()
    status = run_benchmarks(args.build, args.cpu, args.load_note) if args.run else 0
    kept, runs = read_kept()
    with open(PAGE) as source:
        page = source.read()
    new = refreshed(page, kept, runs)
    if args.check:
        if new != page:
            print(f"{PAGE} is not what docs/benchmarks/ gives: run docs/refresh_performance.py --write "
                  "(or make performance for a new run)")
            return 1
        print(f"{PAGE}: every figure is the kept run's")
        return 0
    if new != page:
        with open(PAGE, "w") as sink:
            sink.write(new)
        print(f"{PAGE}: written")
    return status


if __name__ == "__main__":
    sys.exit(main())
