"""results.txt on a share whose writes wait, as a hard NFS mount's do while the server is away:
the window stays drawn and says it waits, takes no press meanwhile, and goes on once the share
answers, with every answer in the file. The share is tests/e2e/held_share.py's FUSE view."""

import contextlib
import importlib.util
import os
import subprocess
import sys
import time

import namespaces
import xlib
from checks import expect
from children import die_with_parent, stop
from form import WAITING_TEXT
from questions import SAMPLE, answer_line, answers_shown, question
from registry import Skip, scenario
from waiting import wait_for

HELD_SHARE = os.path.join(os.path.dirname(__file__), "held_share.py")
HELD_SECONDS = 3  # long past the half second after which the window says it waits


@contextlib.contextmanager
def _held_share(folder):
    """The folder `folder`/export through the held view at `folder`/mnt: (mount, exported, hold
    file). Called in mounts of the scenario's own."""
    if importlib.util.find_spec("fuse") is None or not os.path.exists("/dev/fuse"):
        raise Skip("no FUSE for the held share here: python3-fuse or /dev/fuse is missing")
    exported, mount, hold = (os.path.join(folder, n) for n in ("export", "mnt", "hold"))
    os.makedirs(exported)
    os.makedirs(mount)

    def prepare():
        die_with_parent()
        namespaces.may_mount()
    with open(os.path.join(folder, "held_share.log"), "wb") as log:
        share = subprocess.Popen([sys.executable, HELD_SHARE, exported, mount, hold],
                                 stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                 start_new_session=True, preexec_fn=prepare)
    try:
        def mounted():
            if share.poll() is not None:
                raise RuntimeError(f"held_share.py ended with {share.returncode}; see its log")
            return os.path.ismount(mount)
        wait_for(mounted, 30, "the held share's mount")
        yield mount, exported, hold
    finally:
        with contextlib.suppress(FileNotFoundError):
            os.remove(hold)  # whatever still waits on the share goes on, and can end
        if os.path.ismount(mount):
            namespaces.unmount(mount)
        stop(share)


def _label1_pixels(x, win, path):
    """The pixels of Label1's place in a screenshot of the window, as drawn now."""
    geometry = win.main(win.program.state())
    left, top, width, height = geometry["widgets"]["Label1"]["geometry"]
    window_width = geometry["geometry"][2]
    x.screen.screenshot(win.id, path)
    with open(path, "rb") as f:
        rgb = f.read()
    return [rgb[3 * (row * window_width + left):3 * (row * window_width + left + width)]
            for row in range(top, top + height)]


@contextlib.contextmanager
def _three_answers(ctx):
    """The program on a held share of the scenario's own mounts, with blocks 1-3 answered 2 and
    block 4 on show: (the X session, the hold file, the run, its window, a call that reads
    results.txt on the share's disk, what it holds)."""
    namespaces.own_mounts(ctx.workdir)
    with _held_share(os.path.join(ctx.workdir, "share")) as (mount, exported, hold), \
            ctx.x() as x:
        on_disk = os.path.join(exported, "results.txt")

        def disk():
            with open(on_disk, "rb") as f:
                return f.read()
        with open(os.path.join(exported, "base.in"), "wb") as f:
            f.write(SAMPLE)
        run = x.program(cwd=mount)
        win = x.window(run.start())
        win.begin(SAMPLE)
        expected = b""
        for k in range(1, 4):
            win.answer("2")
            win.press()
            expected += answer_line(SAMPLE, k, 2)
            win.wait_block(SAMPLE, k + 1)
            wait_for(lambda: disk() == expected, 30, f"answer {k} on the share's disk")
        yield x, hold, run, win, disk, expected


def _wait_until_waiting(run, win):
    try:
        run.wait_state(lambda s: win.shown(s)[0] == WAITING_TEXT,
                       "the window to say that it waits for the file", 20)
    except TimeoutError:
        raise AssertionError("the window did not say it waits: its loop stopped at the "
                             "press") from None


@scenario("press-waiting-on-the-share-keeps-the-window-drawn")
def press_waits_on_share(ctx):
    with _three_answers(ctx) as (x, hold, run, win, disk, expected):
        win.answer("3")
        before = _label1_pixels(x, win, ctx.artifact("before-the-held-press.rgb"))
        with open(hold, "w"):
            pass
        win.press()
        _wait_until_waiting(run, win)
        waiting = _label1_pixels(x, win, ctx.artifact("while-the-press-waits.rgb"))
        expect(waiting != before, True, "Label1 drawn anew while the press waits")
        expect(win.shown()[1], answers_shown(SAMPLE, 4), "the answers while the press waits")
        win.answer("1")  # the box takes text meanwhile; the run learns it once the press is done
        win.press()  # not taken: the last press still waits
        time.sleep(HELD_SECONDS)
        expect(win.shown(), (WAITING_TEXT, answers_shown(SAMPLE, 4)), "the labels while held")
        os.remove(hold)
        win.wait_block(SAMPLE, 5)
        expected += answer_line(SAMPLE, 4, 3)
        wait_for(lambda: disk() == expected, 30, "the held answer on the share's disk")
        time.sleep(1)  # a press taken while held would show by now
        expect(win.shown(), (question(SAMPLE, 5), answers_shown(SAMPLE, 5)), "block 5 stays")
        expect(disk(), expected, "the share's disk once the press went on")
        for k in range(5, 9):
            win.press()
            expected += answer_line(SAMPLE, k, 1)
            if k < 8:
                win.wait_block(SAMPLE, k + 1)
            wait_for(lambda: disk() == expected, 30, f"answer {k} on the share's disk")
        expect(run.wait(), 0, "exit code")
        expect(disk(), expected, "results.txt")


@scenario("window-closed-while-a-press-waits-on-the-share")
def closed_while_waiting(ctx):
    # The window goes at once; the process stays, says so, and ends once the answer is in the
    # file.
    with _three_answers(ctx) as (x, hold, run, win, disk, expected):
        with open(hold, "w"):
            pass
        win.press()
        _wait_until_waiting(run, win)
        xlib.send_delete_window(x.server.display, win.id)
        x.screen.wait_gone(win.id)
        wait_for(lambda: "waiting for results.txt" in run.stderr(), 20, "stderr to say it waits")
        expect(run.alive(), True, "the program while the answer waits")
        os.remove(hold)
        expect(run.wait(), 0, "exit code")
        expect(disk(), expected + answer_line(SAMPLE, 4, 2), "results.txt")
