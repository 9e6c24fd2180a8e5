"""The box at the end of a run whose results could not all be written: while it is up the result
file stays locked against a second copy, and a quit signal ends the program with exit code 1. A
run that a quit signal ends shows no such box: the failure goes to stderr alone."""

import errno
import os
import signal

import faults
from checks import expect, expect_in
from form import TITLE, expect_refused_start
from questions import SAMPLE
from registry import scenario
from scenarios_faults import DISK_FULL_BOX, NOT_WRITTEN, last_call_failing

NUMBERS = [1, 2, 3, 1, 2, 3, 1, 2]


@scenario("end-box-keeps-the-lock")
def end_box_keeps_the_lock(ctx):
    with last_call_failing(ctx, faults.WRITE, errno.ENOSPC, NUMBERS) as (x, run, win, expected):
        box_id, _ = win.wait_box()
        second = x.program(name="second", cwd=run.cwd).start()
        expect_refused_start(x.screen, second, "I/O error 32.")
        expect(run.results(), expected, "results.txt once the second copy is gone")
        win.dismiss(box_id)
        expect(run.wait(), 1, "exit code")
    expect(run.results(), expected, "results.txt")


def end_box_ended_by(sig):
    def run_scenario(ctx):
        with last_call_failing(ctx, faults.WRITE, errno.ENOSPC, NUMBERS) as (_, run, win, _):
            box = win.wait_box()[1]
            expect_in(NOT_WRITTEN, box.get("text", ""), "the box at the end")
            run.send(sig)
            expect(run.wait(), 1, f"exit code after {sig.name}")
            expect_in(DISK_FULL_BOX, run.stderr(), "stderr")
    return run_scenario


for _sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
    scenario(f"end-box-ended-by-{_sig.name.lower()}")(end_box_ended_by(_sig))


# (signal, whether the box saying the answer could not be written is still up when it comes).
UNSAVED_SIGNALS = [(signal.SIGTERM, False), (signal.SIGINT, False), (signal.SIGHUP, False),
                   (signal.SIGTERM, True)]


@scenario("signal-with-an-answer-unsaved")
def signal_with_an_answer_unsaved(ctx):
    # The one signal of a logout or of `systemctl stop`, whose sender kills the program after a
    # while: no box may wait for an OK that nobody gives.
    with ctx.x() as x:
        for sig, box_up in UNSAVED_SIGNALS:
            what = f"{sig.name}{', the box up' if box_up else ''}"
            run = x.program(SAMPLE, name=f"{sig.name}-{box_up}")
            os.symlink("/dev/full", run.path("results.txt"))
            win = x.window(run.start())
            win.begin(SAMPLE)
            win.answer("2")
            win.press()
            box_id, box = win.wait_box()
            expect(box.get("text"), DISK_FULL_BOX, f"{what}: the box at the press")
            if not box_up:
                win.dismiss(box_id)
            run.send(sig)
            expect(run.wait(timeout=30), 1, f"{what}: exit code")
            expect_in(f"{NOT_WRITTEN} to results.txt: {DISK_FULL_BOX}\n"
                      "The answer to question 1 is not in results.txt.\n", run.stderr(),
                      f"{what}: stderr")
            expect(run.windows_shown(), [TITLE, win.box_title], f"{what}: every window shown")
