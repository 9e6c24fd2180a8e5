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


# Stands in for the map watcher: each launch of the program prints a time of CENTER times the
# floor's, give or take 10 % in a fixed order, and both print the same peak memory.
FAKE_WATCHER = """#!/bin/sh
count=$(cat "$COUNTER" 2>/dev/null || echo 0)
case $2 in
  */mctest) echo "$count" >"$COUNTER"
    awk -v c="$CENTER" -v i="$count" \\
      'BEGIN { printf "%d 30000\\n", 22e6 * (c + (i * 37 % 101 - 50) / 500) }' ;;
  *) echo $((count + 1)) >"$COUNTER"; echo "22000000 30000" ;;
esac
"""


class StartupRounds(unittest.TestCase):
    """bench/startup takes more rounds, a batch at a time, only while the goals are unsettled and
    its time lasts."""

    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.folder = folder.name
        os.makedirs(os.path.join(self.folder, "build", "bench"))
        watcher = os.path.join(self.folder, "build", "bench", "mctest_map_watcher")
        with open(watcher, "w", encoding="utf-8") as f:
            f.write(FAKE_WATCHER)
        os.chmod(watcher, 0o755)
        self.work = os.path.join(self.folder, "work")
        os.mkdir(self.work)

    def rounds(self, center, bound):
        """The rounds that bench/startup took, each line as the watcher printed it."""
        env = dict(os.environ, CENTER=str(center), COUNTER=os.path.join(self.folder, "counter"))
        done = subprocess.run(
            [os.path.join(BENCH, "startup"), os.path.join(self.folder, "build"), self.work, "61",
             "0", str(bound)], env=env, capture_output=True, text=True, timeout=120, check=False)
        self.assertEqual(done.returncode, 0, done.stderr)
        taken = []
        for name in ("startup-ours.txt", "startup-floor.txt"):
            with open(os.path.join(self.work, name), encoding="utf-8") as f:
                taken.append(f.readlines())
        self.assertEqual(len(taken[0]), len(taken[1]), "every round launches both")
        return taken

    def settled(self, ours, floor):
        folder = os.path.join(self.folder, "check")
        os.makedirs(folder, exist_ok=True)
        args = []
        for name, lines in (("ours", ours), ("floor", floor)):
            path = os.path.join(folder, name)
            with open(path, "w", encoding="utf-8") as f:
                f.writelines(lines)
            args += [f"--startup-{name}", path]
        return table("--settled", *args).returncode == 0

    def test_the_rounds_stop_at_the_first_batch_that_settles_the_goals(self):
        ours, floor = self.rounds(0.90, 100)
        n = len(ours)
        self.assertEqual((n - 61) % 20, 0, "61 rounds, then batches of 20")
        self.assertTrue(self.settled(ours, floor))
        if n > 61:
            self.assertFalse(self.settled(ours[:n - 20], floor[:n - 20]), "one batch too many")

    def test_an_unsettled_goal_takes_batches_until_the_bound(self):
        ours, _ = self.rounds(1.03, 3)
        self.assertGreater(len(ours), 61)

    def test_no_time_takes_the_first_rounds_only(self):
        # --smoke gives no time: its one round must stay one round.
        ours, _ = self.rounds(1.03, 0)
        self.assertEqual(len(ours), 61)


if __name__ == "__main__":
    unittest.main()
