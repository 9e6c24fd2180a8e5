#!/usr/bin/env python3
"""Prints the one table of bench/run: medians, ratios with their spread, each goal and its verdict.

Reads the start-up rounds (one "<nanoseconds> <peak KiB>" line per launch, ours and the floor in
turn) and the JSON output of the benchmark binaries, whose every figure is taken once per pair
("<name>/pair:<i>"), in turn with its floor. A ratio is taken within each pair, and the table gives
the median of the pairs' ratios, its 95 % confidence interval (bench/verdict.py) and the pairs'
spread: the middle half of them (from the first to the third quartile), and all of them in
brackets. A goal holds ("yes") or fails ("NO") only when the whole interval lies on one side of it;
otherwise the verdict is "unsure" with what to rerun. A figure whose benchmark did not run is left
out.

With --settled, prints nothing and exits 0 when both start-up goals are settled (bench/startup
asks, to know when it has taken pairs enough), 1 when not.
"""

import argparse
import json
import re
import statistics
import sys

from verdict import Goal, Spread

KIB = 1 << 10
MIB = 1 << 20
GROWTH = [KIB, MIB, 10 * MIB, 100 * MIB]
TO_SECONDS = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
# What to rerun when a verdict is unsure, by the benchmark binary behind it.
RERUN = "unsure: rerun bench/run --only {} with more pairs (MCTEST_BENCH_PAIRS)"
STARTUP_UNSURE = "unsure after the bound of {} s: rerun bench/run --only startup when quieter"
STARTUP_TIME = Goal("ratio <= 1.03", lambda v: v <= 1.03, margin=0.03)
STARTUP_MEMORY = Goal("<= floor + 3 MiB", lambda v: v <= 3, margin=3)


def size_name(size):
    return f"{size // MIB} MiB" if size >= MIB else f"{size // KIB} KiB"


def duration(seconds):
    for unit, scale in (("s", 1.0), ("ms", 1e-3), ("µs", 1e-6)):
        if seconds >= scale:
            return f"{seconds / scale:.3g} {unit}"
    return f"{seconds / 1e-9:.3g} ns"


def load_benchmarks(paths):
    """The samples of each benchmark by name, indexed by pair: (seconds per iteration, counters)."""
    runs = {}
    for path in paths:
        with open(path, encoding="utf-8") as f:
            for run in json.load(f)["benchmarks"]:
                if run.get("run_type") == "aggregate" or run.get("error_occurred"):
                    continue
                name = re.sub(r"/(manual_time|iterations:\d+)$", "", run["run_name"])
                name, pair = re.fullmatch(r"(.*)/pair:(\d+)", name).groups()
                counters = {k: v for k, v in run.items() if isinstance(v, (int, float))}
                seconds = run["real_time"] * TO_SECONDS[run["time_unit"]]
                runs.setdefault(name, {})[int(pair)] = (seconds, counters)
    return runs


def paired(a, b, of):
    """of(a's sample, b's sample) for every pair that both took."""
    return [of(a[p], b[p]) for p in sorted(a.keys() & b.keys())]


def load_rounds(path):
    with open(path, encoding="utf-8") as f:
        return [tuple(int(v) for v in line.split()) for line in f if line.strip()]


class Table:
    HEADER = ("figure", "ours", "reference", "ratio (median)", "median's 95 % interval",
              "spread: middle half (all, pairs)", "huge pages", "goal", "holds")

    def __init__(self):
        self.rows = []

    def add(self, figure, ours, reference="", ratio="", spread=None, fmt=None, huge="", goal=None,
            unsure=""):
        """A row; with the Spread of its samples (written with fmt) its interval and spread, and
        with a goal its verdict, `unsure` when the interval holds the goal."""
        interval = spread.interval_text(fmt) if spread and len(spread.values) > 1 else ""
        self.rows.append((figure, ours, reference, ratio, interval,
                          spread.text(fmt) if spread else "", huge, goal.text if goal else "",
                          spread.verdict(goal, unsure) if goal else ""))

    def print(self):
        n = len(self.HEADER)
        widths = [max(len(r[i]) for r in self.rows + [self.HEADER]) for i in range(n)]
        line = lambda r: "| " + " | ".join(c.ljust(w) for c, w in zip(r, widths)) + " |"
        print(line(self.HEADER))
        print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
        for r in self.rows:
            print(line(r))


def startup_spreads(ours, floor):
    """The start-up rounds that both programs took: their pairs' time ratios and the MiB more
    than the floor that ours used."""
    pairs = list(zip(ours, floor))
    return (Spread(o[0] / f[0] for o, f in pairs), Spread((o[1] - f[1]) / KIB for o, f in pairs))


def startup_settled(ours, floor):
    if not ours or not floor:
        return False
    time, memory = startup_spreads(ours, floor)
    return time.settled(STARTUP_TIME) and memory.settled(STARTUP_MEMORY)


def startup_rows(table, ours, floor, bound):
    if not ours or not floor:
        return
    n = min(len(ours), len(floor))
    ours, floor = ours[:n], floor[:n]
    time, memory = startup_spreads(ours, floor)
    unsure = STARTUP_UNSURE.format(bound)
    table.add(f"start-up, exec to window mapped (A B x {n})",
              duration(statistics.median(o[0] for o in ours) * 1e-9),
              f"floor {duration(statistics.median(f[0] for f in floor) * 1e-9)}",
              f"{time.median:.4f}", time, lambda v: f"{v:.4f}", goal=STARTUP_TIME, unsure=unsure)
    table.add("start-up, peak resident memory",
              f"{statistics.median(o[1] for o in ours) / KIB:.1f} MiB",
              f"floor {statistics.median(f[1] for f in floor) / KIB:.1f} MiB",
              f"{memory.median:+.1f} MiB", memory, lambda v: f"{v:+.1f}", goal=STARTUP_MEMORY,
              unsure=unsure)


def median_time(samples):
    return statistics.median(s[0] for s in samples.values())


def press_rows(table, runs, disk_fs):
    fake = runs.get("press/fake/ordinary")
    window = runs.get("press/window/ordinary")
    if fake:
        table.add("press, fake window, result file in RAM", duration(median_time(fake)))
    disk = runs.get("press/fake/ordinary-on-disk")
    if fake and disk:
        durable = Spread(paired(disk, fake, lambda d, f: d[0] - f[0]))
        table.add(f"press, fake window, result file on disk ({disk_fs}, synced)",
                  duration(median_time(disk)), f"in RAM {duration(median_time(fake))}",
                  f"durable write {duration(durable.median)}", durable, duration)
    if window:
        press = Spread(s[0] for s in window.values())
        table.add("press, window, result file in RAM", duration(press.median), "", "", press,
                  duration, goal=Goal("< 1 ms", lambda v: v < 1e-3),
                  unsure=RERUN.format("window"))
    long_fake = runs.get("press/fake/question-10MiB")
    if long_fake:
        table.add("press, fake window, 10 MiB question", duration(median_time(long_fake)))
    long_window = runs.get("press/window/question-10MiB")
    qlabel = runs.get("qlabel/question-10MiB")
    if long_window and qlabel:
        speedup = Spread(paired(qlabel, long_window, lambda q, w: q[0] / w[0]))
        table.add("press, window, 10 MiB question", duration(median_time(long_window)),
                  f"QLabel {duration(median_time(qlabel))}", f"{speedup.median:.0f}x faster",
                  speedup, lambda v: f"{v:.0f}x", goal=Goal(">= 50x faster", lambda v: v >= 50),
                  unsure=RERUN.format("window"))
    shown = runs.get("show/window/question-10MiB")
    if shown and qlabel:
        speedup = Spread(paired(qlabel, shown, lambda q, s: q[0] / s[0]))
        table.add("showing a block, window, 10 MiB question (no file read)",
                  duration(median_time(shown)), f"QLabel {duration(median_time(qlabel))}",
                  f"{speedup.median:.0f}x faster", speedup, lambda v: f"{v:.0f}x")


def throughput(sample):
    return sample[1]["bytes"] / sample[0] / 1e9


def median_throughput(samples):
    return statistics.median(throughput(s) for s in samples.values())


def huge_share(samples, of="bytes"):
    """The median share of a figure's memory that came as huge pages, as a percentage."""
    return statistics.median(100 * s[1]["huge"] / s[1][of] for s in samples.values())


def reader_rows(table, runs, file_name, figure, goal):
    """The reader against two floors: one that only scans (read(2) and memchr) and one that also
    keeps every byte it reads, the least that holding a line costs. The goal is set against the
    keeping floor, as the reader must keep what it reads."""
    ours, floor = runs.get(f"reader/ours/{file_name}"), runs.get(f"reader/floor/{file_name}")
    keeping = runs.get(f"reader/floor-keeping/{file_name}")
    if not ours or not floor or not keeping:
        return
    of_keeping = Spread(paired(ours, keeping, lambda o, k: throughput(o) / throughput(k)))
    of_scanning = statistics.median(paired(ours, floor, lambda o, f: throughput(o) / throughput(f)))
    reference = (f"keeping {median_throughput(keeping):.2f} GB/s, "
                 f"scanning {median_throughput(floor):.2f}")
    getline = runs.get(f"reader/getline/{file_name}")
    if getline:
        reference += f", getline {median_throughput(getline):.2f}"
    huge = ""
    if goal:
        huge = f"ours {huge_share(ours):.0f} %, keeping {huge_share(keeping):.0f} %"
    table.add(figure, f"{median_throughput(ours):.2f} GB/s", reference,
              f"{of_keeping.median:.2f} of keeping ({of_scanning:.2f} of scanning)", of_keeping,
              lambda v: f"{v:.2f}", huge,
              Goal(">= 0.8 of keeping", lambda v: v >= 0.8) if goal else None,
              RERUN.format("reader"))


def peak_rows(table, samples, figure, size_key, part, limit):
    """Peak memory against the bytes it must hold, with the share of it in huge pages."""
    ratio = Spread(s[1]["peak"] / s[1][size_key] for s in samples.values())
    peak = statistics.median(s[1]["peak"] for s in samples.values())
    size = statistics.median(s[1][size_key] for s in samples.values())
    table.add(figure, f"{peak / MIB:.1f} MiB", f"{size_key} {size / MIB:.1f} MiB",
              f"{ratio.median:.2f}x", ratio, lambda v: f"{v:.3f}x",
              f"ours {huge_share(samples, 'peak'):.0f} %" if part else "",
              Goal(f"<= {limit}x {size_key}", lambda v: v <= limit) if part else None,
              RERUN.format(part) if part else "")


def per_byte(sample):
    return sample[0] / sample[1]["bytes"] * 1e9


def growth_rows(table, runs, prefix, figure, part):
    """Per-byte cost at each size; the largest size against the one before it, pair by pair,
    shows the trend."""
    for size in GROWTH:
        samples = runs.get(f"{prefix}/growth/{size}")
        if not samples:
            continue
        cost = statistics.median(per_byte(s) for s in samples.values())
        ours = f"{cost:.3g} ns/byte ({duration(median_time(samples))})"
        huge = f"ours {huge_share(samples, 'shown'):.0f} %" if size >= MIB else ""
        before = runs.get(f"{prefix}/growth/{GROWTH[-2]}")
        if size != GROWTH[-1] or not before:
            table.add(f"{figure}, lines of {size_name(size)}", ours, huge=huge)
            continue
        trend = Spread(paired(samples, before, lambda s, b: per_byte(s) / per_byte(b)))
        table.add(f"{figure}, lines of {size_name(size)}", ours, "",
                  f"{trend.median:.2f}x per byte of 10 MiB", trend, lambda v: f"{v:.2f}x", huge,
                  Goal("linear: <= 2x (quadratic 10x)", lambda v: v <= 2), RERUN.format(part))


def reader_growth_rows(table, runs):
    for size in GROWTH:
        ours = runs.get(f"reader/ours/lines-of-{size}")
        floor = runs.get(f"reader/floor/lines-of-{size}")
        if ours and floor:
            ratio = Spread(paired(ours, floor, lambda o, f: throughput(o) / throughput(f)))
            table.add(f"growth: reader, lines of {size_name(size)}",
                      f"{statistics.median(per_byte(s) for s in ours.values()):.3g} ns/byte",
                      f"floor {statistics.median(per_byte(s) for s in floor.values()):.3g} ns/byte",
                      f"{ratio.median:.2f}", ratio, lambda v: f"{v:.2f}")
        peak = runs.get(f"reader/peak/lines-of-{size}")
        if peak:
            peak_rows(table, peak, f"growth: reader peak memory, line of {size_name(size)}",
                      "line", None, None)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--startup-ours")
    parser.add_argument("--startup-floor")
    parser.add_argument("--startup-bound", type=int, default=0,
                        help="the seconds within which bench/startup took its pairs")
    parser.add_argument("--settled", action="store_true")
    parser.add_argument("--disk-fs", default="disk")
    parser.add_argument("results", nargs="*")
    args = parser.parse_args()

    startup = []
    if args.startup_ours and args.startup_floor:
        startup = [load_rounds(args.startup_ours), load_rounds(args.startup_floor)]
    if args.settled:
        sys.exit(0 if startup and startup_settled(*startup) else 1)
    runs = load_benchmarks(args.results)
    table = Table()
    if startup:
        startup_rows(table, *startup, args.startup_bound)
    press_rows(table, runs, args.disk_fs)
    reader_rows(table, runs, "one-line-256MiB", "reader, one 256 MiB line", True)
    reader_rows(table, runs, "short-lines", "reader, 64 MiB of short lines", False)
    if "reader/peak/one-line-256MiB" in runs:
        peak_rows(table, runs["reader/peak/one-line-256MiB"],
                  "reader peak memory, one 256 MiB line", "line", "reader", 1.5)
    if "press/peak/block-of-four-300MiB" in runs:
        peak_rows(table, runs["press/peak/block-of-four-300MiB"],
                  "press peak memory, block of four 300 MiB lines", "block", "press", 1.1)
    reader_growth_rows(table, runs)
    growth_rows(table, runs, "press/fake", "growth: press, fake window", "press")
    growth_rows(table, runs, "press/window", "growth: press, window", "window")
    table.print()


if __name__ == "__main__":
    main()
