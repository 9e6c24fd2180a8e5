"""An answer of megabytes pasted into the answer box: the error box that quotes it stays on the
screen with its OK in reach, shows the answer's start and then the reason, and stderr gets the
whole message."""

import os
import signal
import subprocess
import time

from checks import expect
from questions import SAMPLE
from registry import scenario
from screen import SIZE
from waiting import wait_for

PASTE = b"12345 67890 " * (10 * 10**6 // 12)  # about 10 MB, words a box could wrap
MESSAGE = f"'{PASTE.decode()}' is not a valid integer value."


def inside(rect, screen):
    x, y, w, h = rect
    return x >= 0 and y >= 0 and x + w <= screen[0] and y + h <= screen[1]


@scenario("error-box-of-a-10-mb-paste")
def box_of_a_long_paste(ctx):
    screen_size = tuple(int(n) for n in SIZE.split("x")[:2])
    with ctx.x() as x:
        run = x.program(SAMPLE).start()
        win = x.window(run)
        win.begin(SAMPLE)
        clipboard = os.path.join(ctx.workdir, "paste.txt")
        with open(clipboard, "wb") as f:
            f.write(PASTE)
        # xclip owns the clipboard in the foreground until it is ended.
        owner = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-i", clipboard],
                                 env=dict(os.environ, DISPLAY=x.server.display),
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            win.answer("")  # the box has the keyboard, and is empty
            pasted = time.monotonic()
            win.keys("ctrl+v")
            run.wait_state(lambda s: win.main(s)["widgets"]["otvet"]["length"] == len(PASTE),
                           "the paste in the answer box", 120)
            print(f"the paste was in the answer box {time.monotonic() - pasted:.1f} s after "
                  "Ctrl+V")
        finally:
            owner.kill()
            owner.wait()
        started = time.monotonic()
        win.press()
        box_id, box = win.wait_box(timeout=120)
        print(f"the box came up {time.monotonic() - started:.1f} s after the press")
        text = box["text"]
        expect(text.startswith(MESSAGE[:200]), True, f"the box's text begins as the message: "
               f"{text[:80]!r}")
        expect(text.endswith("…' is not a valid integer value."), True,
               f"the box's text ends with the cut answer and the reason: {text[-80:]!r}")
        expect(inside(box["frame"], screen_size), True,
               f"the box {box['frame']} on the screen {screen_size}")
        expect(box["length"] < 2000, True, f"the box's text length {box['length']}")
        ok = next(b for b in box["buttons"] if "OK" in b["text"])["geometry"]
        left, top = box["geometry"][:2]
        expect(inside([left + ok[0], top + ok[1], ok[2], ok[3]], screen_size), True,
               f"OK {ok} in the box at {box['geometry']} on the screen")
        win.dismiss(box_id, "click")
        wait_for(lambda: MESSAGE in run.stderr(), 30, "the whole message on stderr")
        # The press did not count: block 1 is still the one answered.
        expected = win.answer_blocks(SAMPLE, [2])
        run.send(signal.SIGTERM)
        expect(run.wait(), 0, "exit code after SIGTERM")
    expect(run.results(), expected, "results.txt")
