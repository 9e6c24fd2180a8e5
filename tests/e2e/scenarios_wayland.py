"""The program as a native Wayland client: as a kiosk under cage (`cage -- mctest` on a headless
output) and in a desktop session (weston's desktop shell), each run as an unprivileged user and
driven through the accessibility bus (see assistive.py for why)."""

import contextlib
import os
import signal

from assistive import Assistive
from checks import expect, expect_in
from form import TITLE, TestWindow
from questions import CRLF, SAMPLE, make, recorded
from registry import scenario
from wayland import Cage, Desktop, unprivileged

LABELS = ("wayland",)
INITIAL_QUESTION = "ДЛЯ НАЧАЛА НАЖМИТЕ ДАЛЕЕ"
# Where the controls were designed, in the window's client area: they keep these on Wayland too.
DESIGNED = {"otvet": [24, 208, 89, 21], "Button1": [104, 296, 201, 65]}
DESIGNED_OUTER_SIZE = [1039, 471]
# Qt's own message when its Wayland connection breaks; it then ends the process with exit code 1.
LOST_COMPOSITOR = "The Wayland connection broke"
LOST_COMPOSITOR_EXIT = 1
# Every kind of number once: 1 to 3 record their answer, 0 and 4 record nothing.
CHOICES = [2, 1, 3, 0, 3, 4, 1, 2]


class WaylandWindow(TestWindow):
    """The test window read through the probe, as on X, and driven through the accessibility
    bus."""

    def __init__(self, program, session):
        super().__init__(program, screen=None)
        self.session = session
        self.assistive = None

    def wait_open(self, timeout=60):
        self.program.wait_state(lambda s: self.main(s) and self.main(s)["focus"] == "otvet",
                                "the window, its focus in the answer box", timeout)
        self.assistive = Assistive(self.program.pid,
                                   self.session.environment["DBUS_SESSION_BUS_ADDRESS"], timeout)
        return self

    def press(self):
        self.assistive.press("ДАЛЕЕ")

    def answer(self, text):
        self.assistive.set_answer(text)
        self.program.wait_state(lambda s: self.main(s)["widgets"]["otvet"]["text"] == text,
                                f"the answer box to read {text!r}")

    def wait_box(self, title=None, timeout=60):
        title = title or self.box_title
        state = self.program.wait_state(
            lambda s: any(w["title"] == title for w in s["windows"]), f"the box {title!r}",
            timeout)
        return None, next(w for w in state["windows"] if w["title"] == title)

    def dismiss(self, box_id=None, how=None):
        """OK through its Press action, the one way in here."""
        self.assistive.press("OK")
        self.program.wait_state(lambda s: [w["title"] for w in s["windows"]] == [TITLE],
                                "the box to go")


def expect_native_window(state, window):
    """Qt's own choice of platform, the caption, and the answer box and the button at their
    designed places and sizes."""
    expect(state["platform"], "wayland", "the platform Qt chose")
    expect(window["title"], TITLE, "the window's caption")
    for name, geometry in DESIGNED.items():
        expect(window["widgets"][name]["geometry"], geometry, f"{name}'s geometry")
    expect(window["widgets"]["Label1"]["text"], INITIAL_QUESTION, "the question at the start")


def open_kiosk(cage):
    win = WaylandWindow(cage.run, cage.session).wait_open()
    state = cage.run.state()
    window = win.main(state)
    expect_native_window(state, window)
    print(f"under cage the window with its title bar, if any, is {window['frame']}, its client "
          f"area {window['geometry']}, maximized: {window['maximized']}")
    # cage gives its one top-level the whole output: the controls stay where they were designed.
    expect(window["maximized"], True, "the window maximized by cage")
    return win


def answer_kiosk(cage, numbers):
    """Opens the kiosk's window, begins the test and answers its first blocks with `numbers`:
    (the window, the result file expected so far)."""
    win = open_kiosk(cage)
    win.begin(SAMPLE)
    return win, win.answer_blocks(SAMPLE, numbers)


def end_by_sigterm(cage):
    cage.run.send(signal.SIGTERM)
    expect(cage.run.wait(), 0, "exit code after SIGTERM")


@scenario("wayland-kiosk-whole-test", LABELS)
@unprivileged
def kiosk_whole_test(ctx):
    with Cage(ctx, SAMPLE) as cage:
        win = open_kiosk(cage)
        cage.screenshot("wayland-kiosk-at-start.png")
        win.begin(SAMPLE)
        for k, number in enumerate(CHOICES, start=1):
            win.answer(str(number))
            win.press()
            if k == len(CHOICES):
                break
            win.wait_block(SAMPLE, k + 1)
            win.wait_results(recorded(SAMPLE, CHOICES[:k]))
            if k == 4:
                cage.screenshot("wayland-kiosk-question-5.png")
        # wait() waits for cage too: the session ends with the test.
        expect(cage.run.wait(), 0, "exit code after the ninth press")
    expect(cage.run.results(), recorded(SAMPLE, CHOICES), "results.txt")


@scenario("wayland-kiosk-without-title-bar", LABELS)
@unprivileged
def kiosk_without_title_bar(ctx):
    # cage -d asks for decorations drawn by the compositor, which cage draws none of.
    with Cage(ctx, SAMPLE, options=["-d"]) as cage:
        win = open_kiosk(cage)
        window = win.main(cage.run.state())
        expect(window["frame"], window["geometry"], "the window's frame, without a title bar")
        cage.screenshot("wayland-kiosk-without-title-bar.png")
        win.begin(SAMPLE)
        expected = win.answer_blocks(SAMPLE, [2])
        end_by_sigterm(cage)
    expect(cage.run.results(), expected, "results.txt")


@scenario("wayland-kiosk-mistyped-answer", LABELS)
@unprivileged
def kiosk_mistyped_answer(ctx):
    with Cage(ctx, SAMPLE) as cage:
        win, expected = answer_kiosk(cage, [3])
        win.answer("x")
        win.press()
        _, box = win.wait_box()
        expect(box["text"], "'x' is not a valid integer value.", "the error box's text")
        expect(box["modal"], True, "the error box is modal")
        cage.screenshot("wayland-kiosk-error-box.png")
        win.dismiss()
        win.wait_block(SAMPLE, 2)  # the question stays on show, to be answered again
        expect(win.main(cage.run.state())["maximized"], True, "the window after the box")
        expected = win.answer_blocks(SAMPLE, [1], first=2, before=expected)
        end_by_sigterm(cage)
    expect(cage.run.results(), expected, "results.txt")


def kiosk_signal(box_up):
    def run_scenario(ctx):
        with Cage(ctx, SAMPLE) as cage:
            win, expected = answer_kiosk(cage, [1, 2, 3])
            if box_up:
                win.answer("x")
                win.press()
                win.wait_box()
            end_by_sigterm(cage)
        expect(cage.run.results(), expected, "results.txt")
    return run_scenario


scenario("wayland-kiosk-sigterm", LABELS)(unprivileged(kiosk_signal(False)))
scenario("wayland-kiosk-sigterm-with-box-up", LABELS)(unprivileged(kiosk_signal(True)))


@scenario("wayland-kiosk-compositor-killed", LABELS)
@unprivileged
def kiosk_compositor_killed(ctx):
    with Cage(ctx, SAMPLE) as cage:
        _, expected = answer_kiosk(cage, [1, 2, 3])
        cage.kill_compositor()
        code = cage.run.wait()
    print(f"exit code after cage died: {code}; stderr: {cage.run.stderr()!r}")
    expect(code, LOST_COMPOSITOR_EXIT, "exit code after the compositor died")
    # Qt's event thread and the main thread each find the connection broken: told once.
    expect(cage.run.stderr().count(LOST_COMPOSITOR), 1, "Qt's message on stderr, times")
    expect(cage.run.results(), expected, "results.txt")


# Block 1's second answer is longer than a pipe holds, so that a FIFO whose reader has not read
# yet takes only part of it; the label shows its part before the NUL.
LONG_ANSWER = b"B1\0" + b"." * 100_000
LONG_BASE = make(["Q1", "a1", LONG_ANSWER, "c1"])


def read_available(fd):
    """What the FIFO holds now, without waiting."""
    data = b""
    with contextlib.suppress(BlockingIOError):
        while chunk := os.read(fd, 1 << 16):
            data += chunk
    return data


def kiosk_compositor_killed_answer_unsaved(space_again):
    """The compositor dies with the answer to block 1 not written whole. results.txt is a FIFO
    whose reader has space for the rest by then, and the program writes it before it ends; or
    /dev/full, and stderr names the lost answer."""
    def run_scenario(ctx):
        cage = Cage(ctx, LONG_BASE)
        results = cage.run.path("results.txt")
        if space_again:
            os.mkfifo(results)
            reader = os.open(results, os.O_RDONLY | os.O_NONBLOCK)
        else:
            os.symlink("/dev/full", results)
        with cage:
            win = open_kiosk(cage)
            win.press()
            win.wait_shown("Q1", "a1 B1 c1")
            win.answer("2")
            win.press()
            win.wait_box()
            if space_again:
                taken = read_available(reader)
                expect(0 < len(taken) < len(LONG_ANSWER), True, "the part the FIFO took at first")
            cage.kill_compositor()
            code = cage.run.wait()
        stderr = cage.run.stderr()
        expect(code, LOST_COMPOSITOR_EXIT, "exit code after the compositor died")
        expect_in(LOST_COMPOSITOR, stderr, "stderr")
        if space_again:
            got = taken + read_available(reader)
            expect((len(got), got == LONG_ANSWER + CRLF), (len(LONG_ANSWER + CRLF), True),
                   "what the FIFO's reader got: its size, and whether it is the answer")
            os.close(reader)
            expect("not in results.txt" in stderr, False, f"stderr naming a lost answer: {stderr}")
        else:
            expect_in("The answer to question 1 is not in results.txt.", stderr, "stderr")
    return run_scenario


scenario("wayland-kiosk-compositor-killed-answer-lost", LABELS)(
    unprivileged(kiosk_compositor_killed_answer_unsaved(False)))
scenario("wayland-kiosk-compositor-killed-answer-written", LABELS)(
    unprivileged(kiosk_compositor_killed_answer_unsaved(True)))


@scenario("wayland-kiosk-service-stopped", LABELS)
@unprivileged
def kiosk_service_stopped(ctx):
    # Stopping a systemd unit sends SIGTERM to all its processes at once, cage and the program.
    # The program ends by its own SIGTERM rule (0) or by finding the compositor gone first (1).
    with Cage(ctx, SAMPLE) as cage:
        _, expected = answer_kiosk(cage, [3, 1])
        program = cage.run.pid
        cage.terminate_compositor()
        # The program may have found the compositor gone and ended already.
        with contextlib.suppress(ProcessLookupError):
            os.kill(program, signal.SIGTERM)
        code = cage.run.wait()
    print(f"exit code after the unit was stopped: {code}")
    expect(code in (0, LOST_COMPOSITOR_EXIT), True, f"exit code {code} is 0 or 1")
    expect(cage.run.results(), expected, "results.txt")


@scenario("wayland-desktop-window", LABELS)
@unprivileged
def desktop_window(ctx):
    with Desktop(ctx, SAMPLE) as desktop:
        win = WaylandWindow(desktop.run, desktop.session).wait_open()
        state = desktop.run.state()
        window = win.main(state)
        expect_native_window(state, window)
        print(f"on weston's desktop the window is {window['frame']} with Qt's title bar, its "
              f"client area {window['geometry']}")
        # A desktop shell places the window itself; its size is the designed one, title bar and
        # all.
        expect(window["maximized"], False, "the window maximized")
        expect(window["frame"][2:], DESIGNED_OUTER_SIZE, "the window's size with its title bar")
        desktop.screenshot("wayland-desktop-at-start.png")
        win.begin(SAMPLE)
        expected = win.answer_blocks(SAMPLE, [2, 3])
        desktop.run.send(signal.SIGTERM)
        expect(desktop.run.wait(), 0, "exit code after SIGTERM")
    expect(desktop.run.results(), expected, "results.txt")
