"""Real faults under the real program: failing write(), read() and close() through libfiu, and a
result file on a full device. No answer once recorded may be lost, doubled or reordered."""

import contextlib
import errno
import os

import faults
from checks import expect, expect_in
from questions import CRLF, SAMPLE, answer_line, make
from registry import scenario

DISK_FULL_BOX = "I/O error 112."
NOT_WRITTEN = "The results could not be written"


def expect_finish_failure(run, win, stderr_has):
    """The end of a run whose results could not all be written: a box, stderr, exit code 1."""
    box_id, box = win.wait_box()
    expect_in(NOT_WRITTEN, box.get("text", ""), "the box at the end")
    win.dismiss(box_id)
    expect(run.wait(), 1, "exit code")
    expect_in(NOT_WRITTEN, run.stderr(), "stderr")
    expect_in(stderr_has, run.stderr(), "stderr")


@scenario("fault-write-disk-full-then-lifted")
def write_disk_full(ctx):
    fiu = faults.Fiu(ctx)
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
    rest = make(["a2", "b2", "c2", "Question 3?", "a3", "b3", "c3"])
    base = head((1 << 20) - len(head(0))) + rest
    expect(base.index(b"a2\n"), 1 << 20, "where block 2's first answer starts")
    return base


@scenario("fault-read-error-mid-block")
def read_error_mid_block(ctx):
    base = mid_block_file()
    fiu = faults.Fiu(ctx)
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
        win.press()  # only finishes block 2: records nothing, counts nothing
        win.wait_shown("Question 2?", "a2 b2 c2")
        expect(run.results(), answer_line(base, 1, 2), "results.txt once block 2 is finished")
        expected = answer_line(base, 1, 2)
        for k in range(2, 9):  # blocks 2 to 8 answered with 2; from block 4 on they are empty
            expected += answer_line(base, k, 2) if k <= 3 else CRLF
            win.press()
            if k < 8:
                win.wait_results(expected)
        expect(run.wait(), 0, "exit code")
    expect(run.results(), expected, "every answer once, each from the block it answers")


@contextlib.contextmanager
def last_call_failing(ctx, call, err, numbers):
    """Answers the sample's eight blocks by `numbers`, the last press with `call` failing; yields
    (session, run, window, results.txt's bytes for the first seven answers) as the run ends."""
    fiu = faults.Fiu(ctx)
    with ctx.x() as x:
        run, win = x.open(SAMPLE, launcher=fiu)
        win.begin(SAMPLE)
        expected = win.answer_blocks(SAMPLE, numbers[:7])
        fiu.fail(run.pid, call, err)
        win.answer(str(numbers[7]))
        win.press()
        yield x, run, win, expected


def answer_all_with_the_last_call_failing(ctx, call, err, numbers, box):
    """last_call_failing, checking the end; returns the run and the first seven answers."""
    with last_call_failing(ctx, call, err, numbers) as (_, run, win, expected):
        expect_finish_failure(run, win, box)
    return run, expected


@scenario("fault-final-write")
def final_write(ctx):
    run, expected = answer_all_with_the_last_call_failing(
        ctx, faults.WRITE, errno.ENOSPC, [1, 2, 3, 1, 2, 3, 1, 2], DISK_FULL_BOX)
    expect(run.results(), expected, "results.txt (the last answer could not be written)")


@scenario("fault-final-close")
def final_close(ctx):
    run, expected = answer_all_with_the_last_call_failing(
        ctx, faults.CLOSE, errno.EIO, [3, 2, 1, 3, 2, 1, 3, 1], f"I/O error {1000 + errno.EIO}")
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
