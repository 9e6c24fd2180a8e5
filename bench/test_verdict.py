"""The verdicts of bench/table.py on fixed start-up rounds: a goal is judged by where the median of
the pairs' ratios lies, however far single pairs spread around it, and bench/startup is told to stop
taking pairs only once the median's interval is on one side of the goal and narrower than its
margin."""

import os
import random
import subprocess
import sys
import tempfile
import unittest

BENCH = os.path.dirname(os.path.abspath(__file__))
TABLE = os.path.join(BENCH, "table.py")
FLOOR_NS = 22_000_000
FLOOR_KIB = 30_000


def write_rounds(folder, ratios, more_kib=512):
    """Start-up rounds whose pairs have these time ratios; ours uses more_kib more than the floor.
    The floor itself moves from round to round, as a busy machine makes it."""
    jitter = random.Random(1)
    ours, floor = os.path.join(folder, "ours.txt"), os.path.join(folder, "floor.txt")
    with open(ours, "w", encoding="utf-8") as o, open(floor, "w", encoding="utf-8") as f:
        for ratio in ratios:
            floor_ns = FLOOR_NS * jitter.uniform(0.8, 1.3)
            f.write(f"{round(floor_ns)} {FLOOR_KIB}\n")
            o.write(f"{round(floor_ns * ratio)} {FLOOR_KIB + more_kib}\n")
    return ["--startup-ours", ours, "--startup-floor", floor]


def noisy(median, count, spread=0.08, seed=7):
    """Ratios around a median whose middle half (about ±0.054 at the default spread) is wider
    than the start-up goal's margin of 0.03, as a shared machine gives them."""
    draws = random.Random(seed)
    return [draws.gauss(median, spread) for _ in range(count)]


def at_the_goal(count):
    """Ratios mirrored around the start-up goal of 1.03, so that their median is the goal itself."""
    half = noisy(0, count // 2)
    return [1.03 + d for d in half] + [1.03 - d for d in half]


def table(*args):
    done = subprocess.run([sys.executable, "-B", TABLE, *args], capture_output=True, text=True,
                          timeout=60, check=False)
    return done


def row(output, figure):
    for line in output.splitlines():
        cells = [c.strip() for c in line.strip("|").split("|")]
        if cells[0].startswith(figure):
            return cells
    raise AssertionError(f"no row {figure!r} in:\n{output}")


class StartupVerdict(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def startup_row(self, ratios, more_kib=512):
        done = table(*write_rounds(self.folder.name, ratios, more_kib), "--startup-bound", "300")
        self.assertEqual(done.returncode, 0, done.stderr)
        return (row(done.stdout, "start-up, exec to window mapped"),
                row(done.stdout, "start-up, peak resident memory"))

    def test_the_median_decides_however_wide_the_pairs_spread(self):
        # Each middle half here crosses 1.03; only the median's interval can settle these.
        for median, verdict in ((0.99, "yes"), (1.08, "NO")):
            with self.subTest(median=median):
                time, _ = self.startup_row(noisy(median, 400))
                low, high = (float(v) for v in time[4].split("–"))
                self.assertLess(low, median + 0.01)
                self.assertGreater(high, median - 0.01)
                self.assertLess(high - low, 0.03, "400 pairs narrow the interval below the margin")
                self.assertEqual(time[-1], verdict)

    def test_a_median_at_the_goal_is_unsure_and_says_the_bound(self):
        time, _ = self.startup_row(at_the_goal(400))
        self.assertTrue(time[-1].startswith("unsure after the bound of 300 s"), time[-1])
        self.assertIn("bench/run --only startup", time[-1])

    def test_memory_is_judged_by_its_own_goal(self):
        for more_kib, verdict in ((512, "yes"), (5 * 1024, "NO")):
            with self.subTest(more_kib=more_kib):
                _, memory = self.startup_row(noisy(1.0, 61), more_kib)
                self.assertEqual(memory[-1], verdict)

    def test_pairs_are_taken_until_the_interval_is_narrow_and_on_one_side(self):
        cases = (
            ("far below, many pairs", noisy(0.95, 400), 0),
            ("far above, many pairs", noisy(1.12, 400), 0),
            # Below the goal, but so few pairs that the interval is wider than the margin.
            ("below, few pairs", noisy(0.99, 15, spread=0.1), 1),
            ("at the goal, many pairs", at_the_goal(1500), 1),
        )
        for name, ratios, status in cases:
            with self.subTest(name):
                args = write_rounds(self.folder.name, ratios)
                self.assertEqual(table("--settled", *args).returncode, status)

    def test_memory_over_its_goal_settles_too(self):
        # A start-up that fails its memory goal must not keep bench/startup going to its bound.
        args = write_rounds(self.folder.name, noisy(0.95, 400), more_kib=5 * 1024)
        self.assertEqual(table("--settled", *args).returncode, 0)

    def test_the_same_rounds_give_the_same_interval(self):
        # The table of a run must not change when it is printed again.
        ratios = noisy(1.03, 201)
        first, _ = self.startup_row(ratios)
        again, _ = self.startup_row(ratios)
        self.assertEqual(first, again)


if __name__ == "__main__":
    unittest.main()
