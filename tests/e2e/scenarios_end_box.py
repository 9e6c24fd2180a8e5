"""The box at the end of a run whose results could not all be written: while it is up the result
file stays locked against a second copy, OK tries the file once more, and a quit signal ends the
program with exit code 1. A run that a quit signal ends shows no such box: the failure goes to
stderr alone, each lost answer by its text."""

import errno
import os
import signal

import faults
from checks import expect, expect_in
from form import TITLE, expect_refused_start
from questions import SAMPLE, answer_line, make
from registry import scenario
from scenarios_faults import DISK_FULL_BOX, NOT_WRITTEN, last_call_failing
from scenarios_result_name import NAME_GONE_BOX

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


@scenario("end-box-ok-once-the-file-is-back")
def end_box_ok_once_the_file_is_back(ctx):
    # The last answer finds results.txt moved away, and the box at the end says that the answer is
    # kept until the file is back. Put back while the box is up, OK writes it and the run exits 0.
    with ctx.x() as x:
        run, win = x.open(SAMPLE)
        win.begin(SAMPLE)
        expected = win.answer_blocks(SAMPLE, NUMBERS[:7])
        os.rename(run.path("results.txt"), run.path("held"))
        win.answer(str(NUMBERS[7]))
        win.press()
        box_id, box = win.wait_box()
        expect(box.get("text"), f"{NOT_WRITTEN} to results.txt: {NAME_GONE_BOX}", "the end box")
        os.rename(run.path("held"), run.path("results.txt"))
        win.dismiss(box_id)
        expect(run.wait(), 0, "exit code")
        expect_in("Every answer is now in results.txt.\n", run.stderr(), "stderr")
    expect(run.results(), expected + answer_line(SAMPLE, 8, NUMBERS[7]), "results.txt")


# Answers whose bytes a terminal or a journal would mangle, and how stderr quotes each.
AWKWARD_ANSWERS = [
    (b"tab\there", r'"tab\there"'),
    (b'quote " and \\ backslash', r'"quote \" and \\ backslash"'),
    (b"\xff\xfe not UTF-8", r'"\xFF\xFE not UTF-8"'),
    (b"C1 control \xc2\x85 (NEL)", r'"C1 control \xC2\x85 (NEL)"'),
    ("Ёлка, 水".encode(), '"Ёлка, 水"'),
    (b"\x01\x1b[31m escape", r'"\x01\x1B[31m escape"'),
]


@scenario("end-box-names-lost-answers-by-their-text")
def lost_answers_by_their_text(ctx):
    # results.txt is /dev/full: no answer is ever written, and the end gives each one's text on
    # stderr, a line each, quoted so that every byte can be read back. Blocks 7 and 8 are empty:
    # their answers are empty lines.
    base = make(*[[f"Q{k}", text, "b", "c"] for k, (text, _) in enumerate(AWKWARD_ANSWERS, 1)])
    with ctx.x() as x:
        run = x.program(base)
        os.symlink("/dev/full", run.path("results.txt"))
        win = x.window(run.start())
        win.press()
        for k in range(1, 9):
            win.wait_shown(f"Q{k}" if k <= len(AWKWARD_ANSWERS) else "")
            win.answer("1")
            win.press()
            if k < 8:
                win.expect_box(DISK_FULL_BOX)
        box_id, _ = win.wait_box()
        win.dismiss(box_id)  # OK tries once more, and /dev/full is still full
        expect(run.wait(), 1, "exit code")
    quoted = [q for _, q in AWKWARD_ANSWERS] + ['""', '""']
    lines = "".join(f"Question {k}: {q}\n" for k, q in enumerate(quoted, 1))
    expect_in("The answers to questions 1, 2, 3, 4, 5, 6, 7, 8 are not in results.txt.\n" + lines,
              run.stderr(), "stderr")
