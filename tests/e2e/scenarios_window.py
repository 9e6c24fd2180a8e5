"""The test window end to end: start-up, answers, keys, closing, geometry, a screenshot."""

import os
import re
import struct
import subprocess

import xlib
from checks import expect
from form import TITLE, TestWindow, expect_refused_start
from questions import SAMPLE, answer_line
from registry import scenario
from waiting import wait_for

INITIAL_QUESTION = "ДЛЯ НАЧАЛА НАЖМИТЕ ДАЛЕЕ"
OLD_RESULTS = b"an earlier run's answer\r\n"
OUTER = (148, 204, 1039, 471)


def show_block(win, k):
    win.wait_block(SAMPLE, k)


def answer_of(k, number):
    return answer_line(SAMPLE, k, number)


@scenario("start-without-base-in")
def start_without_base_in(ctx):
    with ctx.x() as x:
        run = x.program(base=None)
        run.write("results.txt", OLD_RESULTS)
        expect_refused_start(x.screen, run.start(), "File not found.")
        expect(x.screen.windows(TITLE, visible_only=False), [], "windows titled Тест at the end")
    expect(run.results(), OLD_RESULTS, "results.txt")


# What is typed while block k is on show, and the number it means.
TYPED = [("2", 2), (" 3", 3), ("+1", 1), ("0", 0), ("$2", 2), ("03", 3), ("3", 3), ("1", 1)]


@scenario("eight-answers-then-ninth")
def eight_answers(ctx):
    with ctx.x() as x:
        run, win = x.open(SAMPLE)
        win.wait_shown(INITIAL_QUESTION, "")
        win.begin(SAMPLE)
        expected = b""
        for k, (typed, number) in enumerate(TYPED, start=1):
            win.answer(typed)
            win.press()
            if number:
                expected += answer_of(k, number)
            if k < 8:
                show_block(win, k + 1)
                win.wait_results(expected)  # on disk at its own press
        expect(run.wait(), 0, "exit code after the ninth press")
    expect(run.results(), expected, "results.txt")
    expect(run.windows_shown(), [TITLE], "windows shown (no box at the end)")


def mistyped(how):
    def run_scenario(ctx):
        with ctx.x() as x:
            run, win = x.open(SAMPLE)
            win.press()
            show_block(win, 1)
            win.answer("abc")
            win.press()
            win.expect_box("'abc' is not a valid integer value.", how)
            show_block(win, 1)  # the press did not count
            expect(run.results(), b"", "results.txt after the mistyped press")
            win.answer("2")
            win.press()
            show_block(win, 2)
            win.wait_results(answer_of(1, 2))
            xlib.send_delete_window(x.server.display, win.id)
            expect(run.wait(), 0, "exit code")
        expect(run.results(), answer_of(1, 2), "results.txt")
    return run_scenario


for _how in ("enter", "click", "space"):
    scenario(f"mistyped-answer-ok-by-{_how}")(mistyped(_how))


@scenario("keys")
def keys(ctx):
    with ctx.x() as x:
        run, win = x.open(SAMPLE)
        win.keys("Return", "Escape", "2")  # Enter and Esc in the answer box do nothing
        run.wait_state(lambda s: win.main(s)["widgets"]["otvet"]["text"] == "2", "2 typed")
        expect(win.shown(), (INITIAL_QUESTION, ""), "labels after Enter in the answer box")
        win.keys("Tab")
        run.wait_state(lambda s: s["focus"] == "Button1", "focus on the button")
        win.keys("Return")  # Enter on the focused button presses it
        show_block(win, 1)
        win.keys("space")  # and so does Space
        show_block(win, 2)
        win.wait_results(answer_of(1, 2))
        win.keys("shift+Tab", "3")  # Tab into the box selects its text, so typing replaces it
        run.wait_state(lambda s: win.main(s)["widgets"]["otvet"]["text"] == "3", "3 typed")
        win.keys("Tab", "Return")
        show_block(win, 3)
        win.wait_results(answer_of(1, 2) + answer_of(2, 3))
        xlib.send_delete_window(x.server.display, win.id)
        expect(run.wait(), 0, "exit code")


def close_at_start(window_manager, close):
    def run_scenario(ctx):
        with ctx.x(window_manager) as x:
            run = x.program(SAMPLE)
            run.write("results.txt", OLD_RESULTS)
            win = x.window(run.start())
            close(x, win)
            expect(run.wait(), 0, "exit code")
        expect(run.results(), b"", "results.txt")
    return run_scenario


CLOSES = [
    ("alt-f4", True, lambda x, win: win.keys("alt+F4")),
    ("wm-close-request", True, lambda x, win: xlib.ask_wm_to_close(x.server.display, win.id)),
    ("delete-window-message", False,
     lambda x, win: xlib.send_delete_window(x.server.display, win.id)),
]
for _name, _wm, _close in CLOSES:
    scenario(f"close-at-start-by-{_name}")(close_at_start(_wm, _close))


# What the window manager lets a user do with a sizeable window that has all its buttons.
ACTIONS = {"_NET_WM_ACTION_RESIZE", "_NET_WM_ACTION_MINIMIZE", "_NET_WM_ACTION_MAXIMIZE_HORZ",
           "_NET_WM_ACTION_MAXIMIZE_VERT", "_NET_WM_ACTION_CLOSE"}


def geometry(window_manager):
    def run_scenario(ctx):
        with ctx.x(window_manager) as x:
            run, win = x.open(SAMPLE)
            expect(x.screen.outer_geometry(win.id), OUTER, "outer geometry")
            if window_manager:
                allowed = x.screen.run("xprop", "-id", str(win.id), "_NET_WM_ALLOWED_ACTIONS")
                expect(ACTIONS - set(allowed.split("=")[1].replace(",", " ").split()), set(),
                       "actions the window manager does not allow")
            else:
                expect(x.screen.geometry(win.id), OUTER, "the window's own geometry")
            win.press()
            show_block(win, 1)
            expect(x.screen.outer_geometry(win.id), OUTER, "outer geometry after a press")
    return run_scenario


scenario("geometry-with-window-manager")(geometry(True))
scenario("geometry-without-window-manager")(geometry(False))


# Twice the scale, as a low-vision candidate sets it, either way Qt takes it, on a screen that the
# designed window at that scale does not fit.
SCALES = [("scale-factor", {"QT_SCALE_FACTOR": "2"}), ("font-dpi", {"QT_FONT_DPI": "192"})]
SMALL_SCREEN = (1280, 1024)


def whole_frame_on_screen(name, window_manager, env):
    def run_scenario(ctx):
        with ctx.x(window_manager, screen="{}x{}x24".format(*SMALL_SCREEN)) as x:
            run = x.program(SAMPLE)
            run.env.update(env)
            window = x.screen.wait_window(TITLE, unless=run.start().ensure_alive)

            def inside():
                left, top, width, height = x.screen.outer_geometry(window)
                return left >= 0 and top >= 0 and left + width <= SMALL_SCREEN[0] and \
                    top + height <= SMALL_SCREEN[1]
            try:
                wait_for(inside, 30, "the whole frame on the screen")
            except TimeoutError:
                raise AssertionError(f"the frame is at {x.screen.outer_geometry(window)} on a "
                                     f"{SMALL_SCREEN} screen") from None
            print(f"outer geometry: {x.screen.outer_geometry(window)}")
            win = TestWindow(run, x.screen)
            x.screen.focus(window)
            x.screen.key("Tab", "space")  # the button is on the screen and takes its key
            win.wait_block(SAMPLE, 1)
            expect(inside(), True, "the whole frame on the screen after a press")
            x.screen.screenshot(x.screen.top_level(window),
                                ctx.artifact(f"{name}.png"))
    return run_scenario


for _scale, _env in SCALES:
    for _wm, _under in ((False, "without-window-manager"), (True, "with-window-manager")):
        _name = f"whole-frame-on-screen-at-twice-the-scale-{_scale}-{_under}"
        scenario(_name)(whole_frame_on_screen(_name, _wm, _env))


# The icon the package installs, and the sizes the window's own must have of it.
ICON_SVG = os.path.join(os.path.dirname(__file__), "..", "..", "packaging", "mctest.svg")
ICON_SIZES = [16, 24, 32, 48, 64, 128]
ICON_LIKENESS = 0.02  # the largest RMSE, of 1, between an icon's image and the SVG drawn now


def window_icons(screen, window):
    """The images of the window's _NET_WM_ICON: {(width, height): ARGB cardinals}."""
    out = screen.run("xprop", "-id", str(window), "-notype", "32c", "_NET_WM_ICON")
    values = [int(v) for v in re.findall(r"\d+", out.partition("=")[2])]
    images = {}
    while len(values) >= 2:
        width, height = values[:2]
        images[(width, height)] = values[2:2 + width * height]
        values = values[2 + width * height:]
    return images


def likeness(workdir, size, argb):
    """How far an icon image lies from the package's SVG drawn at its size (RMSE, 0 alike)."""
    raw = os.path.join(workdir, f"icon-{size}.rgba")
    with open(raw, "wb") as f:
        f.write(b"".join(struct.pack("4B", p >> 16 & 255, p >> 8 & 255, p & 255, p >> 24)
                         for p in argb))
    drawn = os.path.join(workdir, f"svg-{size}.png")
    subprocess.run(["rsvg-convert", "-w", str(size), "-h", str(size), "-f", "png", "-o", drawn,
                    ICON_SVG], check=True, timeout=60)
    done = subprocess.run(["compare", "-metric", "RMSE", "-size", f"{size}x{size}", "-depth", "8",
                           f"rgba:{raw}", drawn, "null:"], capture_output=True, text=True,
                          timeout=60)
    return float(re.search(r"\(([\d.e-]+)\)", done.stderr).group(1))


@scenario("window-has-the-program-icon")
def program_icon(ctx):
    with ctx.x() as x:
        run, win = x.open(SAMPLE)
        icons = window_icons(x.screen, win.id)
        expect(sorted(icons), [(n, n) for n in ICON_SIZES], "the sizes of _NET_WM_ICON")
        for (size, _), argb in icons.items():
            expect(len(argb), size * size, f"the {size} px icon's pixels")
            off = likeness(ctx.workdir, size, argb)
            if off > ICON_LIKENESS:
                raise AssertionError(f"the {size} px icon is not the package's icon (RMSE {off})")


def png_size(path):
    with open(path, "rb") as f:
        header = f.read(24)
    return struct.unpack(">II", header[16:24])


@scenario("screenshot-after-first-press")
def screenshot(ctx):
    with ctx.x(window_manager=True) as x:
        run, win = x.open(SAMPLE)
        x.screen.screenshot(x.screen.top_level(win.id), ctx.artifact("at-start.png"))
        win.press()
        show_block(win, 1)
        path = ctx.artifact("after-first-press.png")
        x.screen.screenshot(x.screen.top_level(win.id), path)
        expect(png_size(path), OUTER[2:], "screenshot size")
        print(f"screenshot: {path}")
