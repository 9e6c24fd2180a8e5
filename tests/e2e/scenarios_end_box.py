"""The box at the end of a run whose results could not all be written: while it is up the result
file stays locked against a second copy, and a quit signal ends the program with exit code 1."""

import errno
import signal

import faults
from checks import expect, expect_in
from form import expect_refused_start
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
