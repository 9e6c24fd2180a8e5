"""results.txt stops being the file the program writes: its FIFO's reader goes away, or the name
is saved over. Each press says so in its box, the answer waits, and the end tells what was lost."""

import os
import signal

from checks import expect
from questions import SAMPLE, answer_line
from registry import scenario
from scenarios_faults import expect_finish_failure
from scenarios_wayland import read_available
from waiting import wait_for

BROKEN_PIPE_BOX = "I/O error 1032."  # EPIPE, which the program's table does not name
NAME_GONE_BOX = ("The results file was moved, replaced or deleted; "
                 "the answer is kept until it is back.")


@scenario("results-fifo-whose-reader-closes")
def fifo_reader_closes(ctx):
    # The reader takes the first answer and closes its end, so every later write meets EPIPE. The
    # signal that comes with it must not end the program: each press shows the box and goes on to
    # the next block, and the answers never written make the exit code 1.
    with ctx.x() as x:
        run = x.program(SAMPLE)
        os.mkfifo(run.path("results.txt"))
        reader = os.open(run.path("results.txt"), os.O_RDONLY | os.O_NONBLOCK)
        try:
            win = x.window(run.start())
            win.begin(SAMPLE)
            win.answer("2")
            win.press()
            win.wait_block(SAMPLE, 2)
            got = b""

            def first_answer_read():
                nonlocal got
                got += read_available(reader)
                return got == answer_line(SAMPLE, 1, 2)
            wait_for(first_answer_read, 60, "the first answer through the FIFO")
        finally:
            os.close(reader)
        for k in range(2, 8):
            win.press()
            win.expect_box(BROKEN_PIPE_BOX)
            win.wait_block(SAMPLE, k + 1)
        win.press()  # block 8's answer: the end, with seven answers unwritten
        expect_finish_failure(run, win, BROKEN_PIPE_BOX.rstrip("."))


@scenario("results-saved-over-while-the-test-runs")
def saved_over(ctx):
    # An editor saves over results.txt (a new file renamed onto the name): the press says so, the
    # answer waits and nothing goes to the file the name no longer leads to. Put back, the file
    # gets the answer in its place at the next press.
    with ctx.x() as x:
        run, win = x.open(SAMPLE)
        win.begin(SAMPLE)
        expected = win.answer_blocks(SAMPLE, [1])
        os.rename(run.path("results.txt"), run.path("held"))
        run.write("editor.tmp", b"the editor's copy\n")
        os.rename(run.path("editor.tmp"), run.path("results.txt"))
        win.answer("2")
        win.press()
        win.expect_box(NAME_GONE_BOX)
        win.wait_block(SAMPLE, 3)
        expect(run.results(), b"the editor's copy\n", "the file now under the name")
        with open(run.path("held"), "rb") as f:
            expect(f.read(), expected, "the file the program holds")
        os.rename(run.path("held"), run.path("results.txt"))
        expected += answer_line(SAMPLE, 2, 2)
        expected = win.answer_blocks(SAMPLE, [3], first=3, before=expected)
        run.send(signal.SIGTERM)
        expect(run.wait(), 0, "exit code")
    expect(run.results(), expected, "results.txt")
