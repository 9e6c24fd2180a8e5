"""Hostile and odd question files, each run through the real program: it must neither crash nor
hang, show what it can, record exactly what the line rules give, and end normally."""

import errno
import os
import random
import time

from checks import expect
from form import TITLE, expect_refused_start
from questions import CRLF, SAMPLE, make, recorded
from registry import scenario

_BINARY = random.Random(20240601).randbytes(1 << 16)

# Lines that are no UTF-8 are shown in the locale's code page (Russian here: 1251), each answer
# on its own.
_INVALID_UTF8 = make(
    ["Столица России?".encode("cp1251"), b"\xff\xfe", "Москва", b"\xc3\x28"],
    [b"\xe2\x82", b"\xc0\xaf overlong", b"\xed\xa0\x80 surrogate", b"\xf8\x88\x80\x80\x80"],
    [b"\x80 lone continuation", b"ok", b"\xf4\x90\x80\x80 past U+10FFFF", b"\xfe"])


def _shown(line):
    try:
        return line.decode("utf-8")
    except UnicodeDecodeError:
        return line.decode("cp1251")


# Block 1 of _INVALID_UTF8 on screen in a locale of code page 1251.
_INVALID_UTF8_BLOCK1 = ("Столица России?",
                        " ".join(map(_shown, [b"\xff\xfe", "Москва".encode(), b"\xc3\x28"])))


# (name, question file, numbers typed for blocks 1 to 8 or None to leave the box untouched (1),
#  what block 1 looks like on screen or None, LANG)
DATA_FILES = [
    ("empty", b"", None, ("", "  "), None),
    ("one-byte", b"?", None, ("?", "  "), None),
    ("no-line-end", make(["Q1", "a1", "b1", "c1"]) + b"Q2\na2\nlast line", [1, 2, 3, 1, 2, 3, 1, 2],
     ("Q1", "a1 b1 c1"), None),
    ("only-crs", b"\r" * 4096, None, ("", "  "), None),
    ("byte-26-first", b"\x1a" + SAMPLE, None, ("", "  "), None),
    ("nul-filled", b"\0" * (1 << 16), None, ("", "  "), None),
    ("random-binary", _BINARY, None, None, None),
    ("random-binary-without-26", _BINARY.replace(b"\x1a", b"\x1b"), [3, 2, 1, 3, 2, 1, 3, 2], None,
     None),
    ("invalid-utf8", _INVALID_UTF8, [1, 2, 3, 1, 2, 3, 1, 2], _INVALID_UTF8_BLOCK1, "ru_RU.UTF-8"),
] + [
    # A locale's @modifier is no part of its language, also right after it.
    (f"invalid-utf8-in-{name}", _INVALID_UTF8, None, _INVALID_UTF8_BLOCK1, lang)
    for name, lang in (("sr-latin", "sr@latin"), ("be-latin", "be@latin"),
                       ("ru-petr1708", "ru@petr1708"))
]


def through_the_test(x, run, data, numbers=None, block1=None):
    """Runs the started program to its ninth press, waiting for every recording press in
    results.txt, and checks how it ended."""
    win = x.window(run)
    win.press()
    if block1:
        win.wait_shown(*block1)
    else:
        win.wait_first_block()
    choices = numbers or [1] * 8
    for k in range(1, 9):
        if numbers:
            win.answer(str(numbers[k - 1]))
        win.press()
        expected = recorded(data, choices[:k])
        if k < 8:
            win.wait_results(expected)
    expect(run.wait(), 0, "exit code")
    expect(run.results(), expected, "results.txt")


def data_file(data, numbers, block1, lang):
    def run_scenario(ctx):
        with ctx.x() as x:
            run = x.program(data)
            if lang:
                run.env["LANG"] = lang
            through_the_test(x, run.start(), data, numbers, block1)
    return run_scenario


for _name, _data, _numbers, _block1, _lang in DATA_FILES:
    scenario(f"file-{_name}")(data_file(_data, _numbers, _block1, _lang))


@scenario("file-line-of-300-mb", labels=("slow",), timeout=600)
def line_of_300_mb(ctx):
    rest = make(["a1", "b1", "c1"]) + SAMPLE
    size = 300 * 10**6
    with ctx.x() as x:
        run = x.program()
        try:
            with open(run.path("base.in"), "wb") as f:
                chunk = b"x" * (1 << 24)
                for start in range(0, size, len(chunk)):
                    f.write(chunk[:size - start])
                f.write(b"\n" + rest)
            started = time.monotonic()
            through_the_test(x, run.start(), b"x\n" + rest)
            print(f"the whole run on a 300 MB line took {time.monotonic() - started:.1f} s")
        finally:
            os.remove(run.path("base.in"))


@scenario("file-fifo-without-writer")
def fifo_without_writer(ctx):
    with ctx.x() as x:
        run = x.program()
        os.mkfifo(run.path("base.in"))
        through_the_test(x, run.start(), b"", block1=("", "  "))


# (case, what the writer gives of block 2 before it stalls, what is on show while it does). The
# window shows nothing of block 1 beside block 2's question: no answer not its own to choose from.
FIFO_STALLS = [
    ("before-block-2", b"", ("Q1", "a1 b1 c1")),
    ("after-question-2", b"Q2\n", ("Q2", "")),
    ("after-answer-2-1", b"Q2\na2\n", ("Q2", "a2")),
]


@scenario("file-fifo-with-slow-writer")
def fifo_with_slow_writer(ctx):
    # While the writer has nothing more to give, a press must say so, not wait for it.
    with ctx.x() as x:
        for case, given, shown in FIFO_STALLS:
            run = x.program(name=case)
            os.mkfifo(run.path("base.in"))
            writer = os.open(run.path("base.in"), os.O_RDWR)  # holds it open without a reader
            os.write(writer, make(["Q1", "a1", "b1", "c1"]) + given)
            win = x.window(run.start())
            win.press()
            win.wait_shown("Q1", "a1 b1 c1")
            win.answer("2")
            win.press()
            win.expect_box(f"I/O error {1000 + errno.EAGAIN}.")  # no data yet
            win.wait_results(b"b1" + CRLF)
            expect(win.shown(), shown, f"{case}: what is on show while the writer stalls")
            os.write(writer, make(["Q2", "a2", "b2", "c2"])[len(given):])
            os.close(writer)
            win.press()  # only reads the block the failed read cut short
            win.wait_shown("Q2", "a2 b2 c2")
            expect(run.results(), b"b1" + CRLF, f"{case}: nothing recorded by finishing the block")
            win.answer("3")
            for _ in range(7):  # block 2, then the empty blocks 3 to 8, each answered with 3
                win.press()
            expect(run.wait(), 0, f"{case}: exit code")
            expect(run.results(), b"b1" + CRLF + b"c2" + CRLF + CRLF * 6, f"{case}: results.txt")


@scenario("file-directory")
def directory(ctx):
    with ctx.x() as x:
        run = x.program()
        os.mkdir(run.path("base.in"))
        expect_refused_start(x.screen, run.start(), "File access denied.")


@scenario("file-endless-line", labels=("slow",), timeout=900)
def endless_line(ctx):
    # An endless line (/dev/zero) is refused at the reader's limit at every press, and the run
    # goes on; each press records the (empty) first answer of the block on show.
    with ctx.x() as x:
        run = x.program()
        os.symlink("/dev/zero", run.path("base.in"))
        win = x.window(run.start())
        took = []
        for press in range(1, 10):
            started = time.monotonic()
            win.press()
            if press < 9:
                win.expect_box("Line too long.")
            took.append(time.monotonic() - started)
        expect(run.wait(300), 0, "exit code")
        expect(run.windows_shown().count(TITLE), 1, "test windows shown")
    expect(run.results(), CRLF * 8, "results.txt")
    print("seconds per press: " + " ".join(f"{t:.1f}" for t in took))

