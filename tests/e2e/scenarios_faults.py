"""Real faults under the real program: failing write(), read() and close() through libfiu, and a
result file on a full device. No answer once recorded may be lost, doubled or reordered."""

import errno
import os

import faults
from questions import SAMPLE, answer_line, make
from registry import expect, scenario
from waiting import wait_for

DISK_FULL_BOX = "I/O error 112."
NOT_WRITTEN = "The results could not be written"


def expect_finish_failure(run, win, stderr_has):
    """The end of a run whose results could not all be written: a box, stderr, exit code 1."""
    box_id, box = win.wait_box()
    if NOT_WRITTEN not in box.get("text", ""):
        raise AssertionError(f"the box at the end reads {box!r}")
    win.dismiss(box_id)
    expect(run.wait(), 1, "exit code")
    if NOT_WRITTEN not in run.stderr() or stderr_has not in run.stderr():
        raise AssertionError(f"stderr: {run.stderr()!r}")


@scenario("fault-write-disk-full-then-lifted")
def write_disk_full(ctx):
    fiu = faults.Fiu(ctx.workdir)
    with ctx.x() as x:
        run, win = x.open(SAMPLE, launcher=fiu)
        win.begin(SAMPLE)
        expected = win.answer_blocks(SAMPLE, [1])
        fiu.fail(run.pid, faults.WRITE, errno.ENOSPC)
        for k, number in ((2, 2), (3, 3)):  # recorded but not written: each press says so
            win.answer(str(number))
            win.press()
            win.expect_box(DISK_FULL_BOX)
            win.wait_block(SAMPLE, k + 1)  # the press went on to the next block
            expect(run.results(), expected, f"results.txt while the disk is full (block {k})")
        fiu.lift(run.pid, faults.WRITE)
        expected += answer_line(SAMPLE, 2, 2) + answer_line(SAMPLE, 3, 3)
        expected = win.answer_blocks(SAMPLE, [1, 2, 3, 1], first=4, before=expected)
        win.answer("2")
        win.press()
        expect(run.wait(), 0, "exit code")
    expect(run.results(), expected + answer_line(SAMPLE, 8, 2), "results.txt")


def mid_block_file():
    """Block 1 and block 2's question fill exactly the reader's first read (a mebibyte), so the read
    after it is the one for block 2's first answer."""
    def head(pad):
        return make(["Question 1? " + "." * pad, "a1", "b1", "c1", "Question 2?"])
    base = head((1 << 20) - len(head(0))) + make(["a2", "b2", "c2", "Question 3?", "a3", "b3", "c3"])
    expect(base.index(b"a2\n"), 1 << 20, "where block 2's first answer starts")
    return base


@scenario("fault-read-error-mid-block")
def read_error_mid_block(ctx):
    base = mid_block_file()
    fiu = faults.Fiu(ctx.workdir)
    with ctx.x() as x:
        run, win = x.open(base, launcher=fiu)
        win.press()
        run.wait_state(lambda s: win.shown(s)[1] == "a1 b1 c1", "block 1")
        fiu.fail(run.pid, faults.READ, errno.EIO)
        win.answer("2")
        win.press()
        win.expect_box(f"I/O error {1000 + errno.EIO}.")
        fiu.lift(run.pid, faults.READ)
        expect(run.results(), answer_line(base, 1, 2), "results.txt at the failed press")
        expect(win.shown()[0], "Question 2?", "the question read before the failure")
        for press in range(3, 10):  # the run goes on to its end, each press recording a line
            win.press()
            if press < 9:
                wait_for(lambda: run.results().count(b"\r\n") == press - 1, 60, f"press {press}")
        expect(run.wait(), 0, "exit code")
    print(f"results.txt after the failed read: {run.results()!r}")
    if not run.results().startswith(answer_line(base, 1, 2)):
        raise AssertionError("the answer recorded before the failure is gone")


@scenario("fault-final-write")
def final_write(ctx):
    fiu = faults.Fiu(ctx.workdir)
    with ctx.x() as x:
        run, win = x.open(SAMPLE, launcher=fiu)
        win.begin(SAMPLE)
        expected = win.answer_blocks(SAMPLE, [1, 2, 3, 1, 2, 3, 1])
        fiu.fail(run.pid, faults.WRITE, errno.ENOSPC)
        win.answer("2")
        win.press()
        expect_finish_failure(run, win, DISK_FULL_BOX)
    expect(run.results(), expected, "results.txt (the last answer could not be written)")


@scenario("fault-final-close")
def final_close(ctx):
    fiu = faults.Fiu(ctx.workdir)
    with ctx.x() as x:
        run, win = x.open(SAMPLE, launcher=fiu)
        win.begin(SAMPLE)
        expected = win.answer_blocks(SAMPLE, [3, 2, 1, 3, 2, 1, 3])
        fiu.fail(run.pid, faults.CLOSE, errno.EIO)
        win.answer("1")
        win.press()
        expect_finish_failure(run, win, f"I/O error {1000 + errno.EIO}")
    expect(run.results(), expected + answer_line(SAMPLE, 8, 1), "results.txt")


@scenario("results-on-dev-full")
def results_on_dev_full(ctx):
    with ctx.x() as x:
        run = x.program(SAMPLE)
        os.symlink("/dev/full", run.path("results.txt"))
        win = x.window(run.start())
        win.begin(SAMPLE)
        for k in range(1, 8):
            win.answer(str(k % 3 + 1))
            win.press()
            win.expect_box(DISK_FULL_BOX)
            win.wait_block(SAMPLE, k + 1)
        win.press()
        expect_finish_failure(run, win, DISK_FULL_BOX)
