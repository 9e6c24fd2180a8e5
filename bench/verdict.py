"""Where a figure's median lies, and whether it meets its goal.

The median's confidence interval comes from a bootstrap over the pairs: the pairs are drawn again,
with replacement, many times, and the middle 95 % of the medians of those draws is the interval. A
goal holds ("yes") when the whole interval meets it, fails ("NO") when none of it does, and is
undecided otherwise. A figure is settled once its interval lies on one side of the goal and is
narrower than the goal's margin, so that a run on a noisier machine cannot move it across.
"""

import random
import statistics

LEVEL = 0.95
RESAMPLES = 2000


class Goal:
    """A bound on a figure: `holds` says whether a value meets it; `margin` is how far the goal
    lies from parity (a ratio of at most 1.03 has a margin of 0.03), the width below which an
    interval is narrow enough to settle it."""

    def __init__(self, text, holds, margin=None):
        self.text, self.holds, self.margin = text, holds, margin


class Spread:
    """The median of a figure's samples, its confidence interval, the samples' middle half (first
    to third quartile) and their whole range."""

    def __init__(self, values):
        self.values = sorted(values)
        n = len(self.values)
        self.median = statistics.median(self.values)
        if n > 1:
            self.q1, _, self.q3 = statistics.quantiles(self.values, n=4, method="inclusive")
        else:
            self.q1 = self.q3 = self.values[0]
        # A fixed seed: the same samples always give the same interval.
        draws = random.Random(0)
        medians = sorted(
            statistics.median(draws.choices(self.values, k=n)) for _ in range(RESAMPLES))
        tail = round(RESAMPLES * (1 - LEVEL) / 2)
        self.low, self.high = medians[tail], medians[-1 - tail]

    def interval_text(self, fmt):
        return f"{fmt(self.low)}–{fmt(self.high)}"

    def text(self, fmt):
        if len(self.values) == 1:
            return "one sample"
        return (f"{fmt(self.q1)}–{fmt(self.q3)} "
                f"(all {fmt(self.values[0])}–{fmt(self.values[-1])}, {len(self.values)})")

    def decided(self, goal):
        """True when the interval meets the goal, False when it fails it, None when it holds it."""
        low, high = goal.holds(self.low), goal.holds(self.high)
        return low if low == high else None

    def verdict(self, goal, unsure):
        decided = self.decided(goal)
        return unsure if decided is None else "yes" if decided else "NO"

    def settled(self, goal):
        return self.decided(goal) is not None and self.high - self.low < goal.margin
