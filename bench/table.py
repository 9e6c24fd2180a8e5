#!/usr/bin/env python3
"""Prints the one table of bench/run: medians, ratios, each goal and whether it holds.

Reads the start-up rounds (one "<nanoseconds> <peak KiB>" line per launch) and the JSON output of
the benchmark binaries; a figure whose benchmark did not run is left out.
"""

import argparse
import json
import re
import statistics

KIB = 1 << 10
MIB = 1 << 20
GROWTH = [KIB, MIB, 10 * MIB, 100 * MIB]
TO_SECONDS = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}


def size_name(size):
    return f"{size // MIB} MiB" if size >= MIB else f"{size // KIB} KiB"


def duration(seconds):
    for unit, scale in (("s", 1.0), ("ms", 1e-3), ("µs", 1e-6)):
        if seconds >= scale:
            return f"{seconds / scale:.3g} {unit}"
    return f"{seconds / 1e-9:.3g} ns"


def load_benchmarks(paths):
    """Median (or single) run of each benchmark by name: (seconds per iteration, counters)."""
    runs = {}
    for path in paths:
        with open(path, encoding="utf-8") as f:
            for run in json.load(f)["benchmarks"]:
                if run.get("aggregate_name", "median") != "median" or run.get("error_occurred"):
                    continue
                name = re.sub(r"/(manual_time|iterations:\d+)$", "", run["run_name"])
                if name in runs and "aggregate_name" not in run:
                    continue  # the median, when there is one, wins over a single repetition
                counters = {k: v for k, v in run.items() if isinstance(v, (int, float))}
                runs[name] = (run["real_time"] * TO_SECONDS[run["time_unit"]], counters)
    return runs


def load_rounds(path):
    with open(path, encoding="utf-8") as f:
        return [tuple(int(v) for v in line.split()) for line in f if line.strip()]


class Table:
    HEADER = ("figure", "ours", "reference", "ratio", "goal", "holds")

    def __init__(self):
        self.rows = []

    def add(self, figure, ours, reference="", ratio="", goal="", holds=None):
        verdict = "" if holds is None else ("yes" if holds else "NO")
        self.rows.append((figure, ours, reference, ratio, goal, verdict))

    def print(self):
        widths = [max(len(r[i]) for r in self.rows + [self.HEADER]) for i in range(6)]
        line = lambda r: "| " + " | ".join(c.ljust(w) for c, w in zip(r, widths)) + " |"
        print(line(self.HEADER))
        print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
        for r in self.rows:
            print(line(r))


def startup_rows(table, ours, floor):
    if not ours or not floor:
        return
    n = min(len(ours), len(floor))
    t_ours = statistics.median(o[0] for o in ours) * 1e-9
    t_floor = statistics.median(f[0] for f in floor) * 1e-9
    ratio = t_ours / t_floor
    table.add(f"start-up, exec to window mapped (A B x {n})", duration(t_ours),
              f"floor {duration(t_floor)}", f"{ratio:.3f}", "ratio <= 1.03", ratio <= 1.03)
    m_ours = statistics.median(o[1] for o in ours) / KIB
    m_floor = statistics.median(f[1] for f in floor) / KIB
    table.add("start-up, peak resident memory", f"{m_ours:.1f} MiB", f"floor {m_floor:.1f} MiB",
              f"{m_ours - m_floor:+.1f} MiB", "<= floor + 3 MiB", m_ours <= m_floor + 3)


def press_rows(table, runs, disk_fs):
    fake = runs.get("press/fake/ordinary")
    window = runs.get("press/window/ordinary")
    if fake:
        table.add("press, fake window, result file in RAM", duration(fake[0]))
    disk = runs.get("press/fake/ordinary-on-disk")
    if fake and disk:
        table.add(f"press, fake window, result file on disk ({disk_fs}, synced)",
                  duration(disk[0]), f"in RAM {duration(fake[0])}",
                  f"durable write {duration(disk[0] - fake[0])}")
    if window:
        table.add("press, window, result file in RAM", duration(window[0]), "", "", "< 1 ms",
                  window[0] < 1e-3)
    long_fake = runs.get("press/fake/question-10MiB")
    if long_fake:
        table.add("press, fake window, 10 MiB question", duration(long_fake[0]))
    long_window = runs.get("press/window/question-10MiB")
    qlabel = runs.get("qlabel/question-10MiB")
    if long_window and qlabel:
        speedup = qlabel[0] / long_window[0]
        table.add("press, window, 10 MiB question", duration(long_window[0]),
                  f"QLabel {duration(qlabel[0])}", f"{speedup:.0f}x faster", ">= 50x faster",
                  speedup >= 50)
    shown = runs.get("show/window/question-10MiB")
    if shown and qlabel:
        table.add("showing a block, window, 10 MiB question (no file read)", duration(shown[0]),
                  f"QLabel {duration(qlabel[0])}", f"{qlabel[0] / shown[0]:.0f}x faster")


def throughput(run):
    return run[1]["bytes"] / run[0] / 1e9


def reader_rows(table, runs, file_name, figure, goal):
    """The reader against two floors: one that only scans (read(2) and memchr) and one that also
    keeps every byte it reads, the least that holding a line costs. The goal is set against the
    keeping floor, as the reader must keep what it reads."""
    ours, floor = runs.get(f"reader/ours/{file_name}"), runs.get(f"reader/floor/{file_name}")
    keeping = runs.get(f"reader/floor-keeping/{file_name}")
    if not ours or not floor or not keeping:
        return
    of_keeping = throughput(ours) / throughput(keeping)
    reference = (f"keeping {throughput(keeping):.2f} GB/s, scanning {throughput(floor):.2f}")
    getline = runs.get(f"reader/getline/{file_name}")
    if getline:
        reference += f", getline {throughput(getline):.2f}"
    ratios = f"{of_keeping:.2f} of keeping ({throughput(ours) / throughput(floor):.2f} of scanning)"
    table.add(figure, f"{throughput(ours):.2f} GB/s", reference, ratios,
              ">= 0.8 of keeping" if goal else "", of_keeping >= 0.8 if goal else None)


def peak_row(table, runs, file_name, figure, goal):
    peak = runs.get(f"reader/peak/{file_name}")
    if not peak:
        return
    ratio = peak[1]["peak"] / peak[1]["line"]
    table.add(figure, f"{peak[1]['peak'] / MIB:.1f} MiB", f"line {peak[1]['line'] / MIB:.1f} MiB",
              f"{ratio:.2f}x", "<= 1.5x line" if goal else "", ratio <= 1.5 if goal else None)


def block_peak_row(table, runs):
    peak = runs.get("press/peak/block-of-four-300MiB")
    if not peak:
        return
    ratio = peak[1]["peak"] / peak[1]["block"]
    table.add("press peak memory, block of four 300 MiB lines", f"{peak[1]['peak'] / MIB:.1f} MiB",
              f"block {peak[1]['block'] / MIB:.1f} MiB", f"{ratio:.2f}x", "<= 1.1x block",
              ratio <= 1.1)


def per_byte(run):
    return run[0] / run[1]["bytes"] * 1e9


def growth_rows(table, runs, prefix, figure):
    """Per-byte cost at each size; the largest size against the one before it shows the trend."""
    cost = {}
    for size in GROWTH:
        run = runs.get(f"{prefix}/growth/{size}")
        if not run:
            continue
        cost[size] = per_byte(run)
        goal, holds, ratio = "", None, ""
        if size == GROWTH[-1] and GROWTH[-2] in cost:
            trend = cost[size] / cost[GROWTH[-2]]
            ratio = f"{trend:.2f}x per byte of 10 MiB"
            goal, holds = "linear: <= 2x (quadratic 10x)", trend <= 2
        table.add(f"{figure}, lines of {size_name(size)}",
                  f"{cost[size]:.3g} ns/byte ({duration(run[0])})", "", ratio, goal, holds)


def reader_growth_rows(table, runs):
    for size in GROWTH:
        ours = runs.get(f"reader/ours/lines-of-{size}")
        floor = runs.get(f"reader/floor/lines-of-{size}")
        if ours and floor:
            table.add(f"growth: reader, lines of {size_name(size)}", f"{per_byte(ours):.3g} ns/byte",
                      f"floor {per_byte(floor):.3g} ns/byte",
                      f"{throughput(ours) / throughput(floor):.2f}")
        if size >= MIB:
            peak_row(table, runs, f"lines-of-{size}",
                     f"growth: reader peak memory, line of {size_name(size)}", False)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--startup-ours")
    parser.add_argument("--startup-floor")
    parser.add_argument("--disk-fs", default="disk")
    parser.add_argument("results", nargs="*")
    args = parser.parse_args()

    runs = load_benchmarks(args.results)
    table = Table()
    if args.startup_ours and args.startup_floor:
        startup_rows(table, load_rounds(args.startup_ours), load_rounds(args.startup_floor))
    press_rows(table, runs, args.disk_fs)
    reader_rows(table, runs, "one-line-256MiB", "reader, one 256 MiB line", True)
    reader_rows(table, runs, "short-lines", "reader, 64 MiB of short lines", False)
    peak_row(table, runs, "one-line-256MiB", "reader peak memory, one 256 MiB line", True)
    block_peak_row(table, runs)
    reader_growth_rows(table, runs)
    growth_rows(table, runs, "press/fake", "growth: press, fake window")
    growth_rows(table, runs, "press/window", "growth: press, window")
    table.print()


if __name__ == "__main__":
    main()
