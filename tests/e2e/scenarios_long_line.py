"""A question line far wider than an X window may be (32767 pixels): the label keeps all of it, and
the scroll bar, dragged to its end, shows its last characters."""

import subprocess

from checks import expect
from questions import make
from registry import scenario
from waiting import wait_for

LONG = "i" * 19997 + "END"
BASE = make([LONG, "a", "b", "c"], *[[f"Q{k}", "a", "b", "c"] for k in range(2, 10)])
END_WIDTH = 24  # about what "END" takes at the window's font
# The bars of E and D are dark runs of several pixels in a row; the stems of the i's, a pixel or
# two wide with a light gap between them, never are.
BAR = 4
DARK = 128


def longest_dark_run(path, width, height, x, y):
    """The longest run of dark pixels along a row of a region of a screenshot."""
    gray = subprocess.run(["convert", path, "-crop", f"{width}x{height}+{x}+{y}", "+repage",
                           "-colorspace", "Gray", "-depth", "8", "gray:-"], capture_output=True,
                          check=True, timeout=60).stdout
    longest = 0
    for row in range(height):
        run = 0
        for value in gray[row * width:(row + 1) * width]:
            run = run + 1 if value < DARK else 0
            longest = max(longest, run)
    return longest


@scenario("long-question-line-reachable-by-the-scroll-bar")
def long_line(ctx):
    with ctx.x() as x:
        run, win = x.open(BASE)
        win.press()
        run.wait_state(lambda s: win.main(s)["widgets"]["Label1"]["length"] > 1000,
                       "the long question on show")
        widgets = win.main(run.state())["widgets"]
        expect(widgets["Label1"]["length"], len(LONG), "the characters the question's label keeps")
        left, top, width, height = widgets["Label1"]["geometry"]
        expect(widgets["content"]["geometry"][2], left + width,
               "the scrolled content's width, the question's right edge")
        view_width, view_height = win.main(run.state())["geometry"][2:]
        # The scroll bar runs along the bottom; its slider starts at the left, after the arrow.
        bar_y = view_height - 8
        x.screen.run("xdotool", "mousemove", "--window", str(win.id), "30", str(bar_y),
                     "mousedown", "1", "mousemove", "--window", str(win.id),
                     str(view_width - 10), str(bar_y), "mouseup", "1")
        path = ctx.artifact("long-line-end.png")

        def end_shown():
            # Until the window has repainted after the drag, the screen shows the line's start.
            x.screen.screenshot(win.id, path)
            run_length = longest_dark_run(path, END_WIDTH, height, view_width - END_WIDTH, top)
            end_shown.last = run_length
            return run_length if run_length >= BAR else None
        try:
            run_length = wait_for(end_shown, 10, "END at the line's end")
        except TimeoutError:
            raise AssertionError(f"no END at the line's end with the scroll bar at its end (dark "
                                 f"runs of {end_shown.last} pixels at most); see {path}") from None
        print(f"the line's end has dark runs of {run_length} pixels, the bars of E and D")
