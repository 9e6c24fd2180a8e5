"""Sudden ends of a run, and two runs at once: no recorded answer may ever be lost."""

import os
import signal
import time

import xlib
from checks import expect
from form import TITLE, expect_refused_start
from questions import SAMPLE, answer_line
from registry import scenario
from tracing import Strace

THREE = [1, 2, 3]  # the answers given to blocks 1 to 3 before the end comes


def three_answers(win):
    win.begin(SAMPLE)
    return win.answer_blocks(SAMPLE, THREE)


def raise_box(win):
    """A mistyped answer, so that an error box is up."""
    win.answer("x")
    win.press()
    return win.wait_box()[0]


def end_by_signal(sig, box_up):
    def run_scenario(ctx):
        with ctx.x() as x:
            run, win = x.open(SAMPLE)
            expected = three_answers(win)
            if box_up:
                raise_box(win)
            run.send(sig)
            expect(run.wait(), 0, f"exit code after {sig.name}")
        expect(run.results(), expected, "results.txt")
    return run_scenario


for _sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
    scenario(f"end-by-{_sig.name.lower()}")(end_by_signal(_sig, False))
    scenario(f"end-by-{_sig.name.lower()}-with-box-up")(end_by_signal(_sig, True))


@scenario("x-server-killed")
def x_server_killed(ctx):
    with ctx.x() as x:
        run, win = x.open(SAMPLE)
        expected = three_answers(win)
        x.server.kill()
        code = run.wait()
    print(f"exit code after the X server died: {code}; stderr: {run.stderr()!r}")
    if code < 0:
        raise AssertionError(f"the program was killed by signal {-code}")
    expect(run.results(), expected, "results.txt")


# A request to close the test window while an error box is up is refused, as every other input to
# the window is; the box and the window stay, and closing works again once the box is gone.
CLOSE_REQUESTS = [
    ("delete-window-message", False,
     lambda x, win: xlib.send_delete_window(x.server.display, win.id)),
    ("wm-close-request", True, lambda x, win: xlib.ask_wm_to_close(x.server.display, win.id)),
]


def close_with_box_up(window_manager, close):
    def run_scenario(ctx):
        with ctx.x(window_manager) as x:
            run, win = x.open(SAMPLE)
            expected = three_answers(win)
            box_id = raise_box(win)
            close(x, win)
            if window_manager:
                x.server.wm_round_trip()  # the WM has passed the close on
            # Closing the box comes after the refused close, so the program has seen that.
            xlib.send_delete_window(x.server.display, box_id)
            x.screen.wait_gone(box_id)
            state = run.wait_state(lambda s: len(s["windows"]) < 2, "the box to go")
            expect([w["title"] for w in state["windows"]], [TITLE], "windows on show")
            expect(run.results(), expected, "results.txt while running")
            close(x, win)
            expect(run.wait(), 0, "exit code")
        expect(run.results(), expected, "results.txt")
    return run_scenario


for _name, _wm, _close in CLOSE_REQUESTS:
    scenario(f"close-with-box-up-by-{_name}")(close_with_box_up(_wm, _close))


@scenario("alt-f4-with-box-up")
def alt_f4_with_box_up(ctx):
    # Alt+F4 goes to the active window, the box, and closes it like OK; the test goes on.
    with ctx.x(window_manager=True) as x:
        run, win = x.open(SAMPLE)
        expected = three_answers(win)
        box_id = raise_box(win)
        x.screen.key("alt+F4")
        x.screen.wait_gone(box_id)
        expected = win.answer_blocks(SAMPLE, [2], first=4, before=expected)
        win.keys("alt+F4")
        expect(run.wait(), 0, "exit code")
    expect(run.results(), expected, "results.txt")


def durability_steps(tracer):
    """What the run did to make results.txt last, in order: each open of the file that succeeded,
    each fsync of its folder, and each write and fdatasync of the file."""
    steps = []
    for call in tracer.calls("/cwd/results.txt", "/cwd"):
        on_file = call.path.endswith("/results.txt")
        if call.name == "openat" and on_file and call.result >= 0:
            steps.append("open")
        elif call.name == "fsync" and not on_file:
            steps.append("fsync folder")
        elif call.name in ("write", "fdatasync") and on_file:
            steps.append(call.name)
    return steps


def sigkill(old_results):
    """SIGKILL after three answers, on a fresh folder or over an earlier run's results.txt."""
    def run_scenario(ctx):
        with ctx.x() as x:
            tracer = Strace(os.path.join(ctx.workdir, "strace.log"))
            run = x.program(SAMPLE, launcher=tracer)
            if old_results is not None:
                run.write("results.txt", old_results)
            win = x.window(run.start())
            win.begin(SAMPLE)
            pressed, shown, expected = [], [], []
            for k, number in enumerate(THREE, start=1):
                win.answer(str(number))
                pressed.append(time.time())
                win.press()
                expected.append(answer_line(SAMPLE, k, number))
                win.wait_block(SAMPLE, k + 1)
                shown.append(time.time())
                win.wait_results(b"".join(expected))
            os.kill(run.pid, signal.SIGKILL)
            run.wait()
        expect(run.results(), b"".join(expected), "results.txt after SIGKILL")
        # A new file's name is in its folder for good only once the folder is synced, right after
        # the open that created it; an old file's name is there already.
        opening = ["open"] if old_results is not None else ["open", "fsync folder"]
        expect(durability_steps(tracer), opening + ["write", "fdatasync"] * len(expected),
               "the opening, the folder's syncs and the writes and syncs of results.txt")
        calls = [c for c in tracer.calls("/cwd/results.txt") if c.name in ("write", "fdatasync")]
        expect([(c.name, c.data) for c in calls],
               [c for line in expected for c in (("write", line), ("fdatasync", b""))],
               "writes and syncs of results.txt")
        for i, line in enumerate(expected):
            write, sync = calls[2 * i], calls[2 * i + 1]
            expect(write.result, len(line), f"bytes written of answer {i + 1}")
            expect(sync.result, 0, f"fdatasync of answer {i + 1}")
            # On disk before the next block was seen on screen: within its own press.
            if not pressed[i] <= write.time <= sync.time <= shown[i]:
                raise AssertionError(f"answer {i + 1} was written at {write.time} and synced at "
                                     f"{sync.time}, not between its press at {pressed[i]} and "
                                     f"{shown[i]}")
    return run_scenario


scenario("sigkill-after-three-answers")(sigkill(None))
scenario("sigkill-after-three-answers-over-old-results")(sigkill(b"an earlier run's answer\r\n"))


@scenario("two-programs-at-once")
def two_programs(ctx):
    with ctx.x() as x:
        first, win = x.open(SAMPLE)
        win.begin(SAMPLE)
        expected = win.answer_blocks(SAMPLE, [2])
        second = x.program(name="second", cwd=first.cwd).start()
        expect_refused_start(x.screen, second, "I/O error 32.")
        expect(first.results(), expected, "the first program's results.txt")
        expected = win.answer_blocks(SAMPLE, [3], first=2, before=expected)
        xlib.send_delete_window(x.server.display, win.id)
        expect(first.wait(), 0, "the first program's exit code")
    expect(first.results(), expected, "the first program's results.txt at the end")
