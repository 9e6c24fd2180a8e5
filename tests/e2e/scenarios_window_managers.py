"""The window under window managers other than openbox: a tiling one (i3) gives the window the size
of its tile, and the window takes that size and paints all of it, its controls where they were
designed; a stacking one (xfwm4) leaves the designed place and outer size to the program. At twice
the scale on a small screen, under openbox started plainly, xfwm4 and metacity, started before the
program or after it (its frame then comes to a window already shown), the frame the user sees is
where the design moved onto the screen puts it, whole on the screen."""

import contextlib
import os
import re
import signal
import subprocess

from checks import expect
from form import TITLE, TestWindow
from questions import SAMPLE
from registry import scenario
from screen import Screen
from waiting import wait_for
from xserver import START_TIMEOUT

OUTER = (148, 204, 1039, 471)  # the designed place and outer size
DESIGNED = OUTER[2:]
NOT_BLACK = 0.5  # the form's grey has a mean near 0.94; a part left unpainted is black, 0


@contextlib.contextmanager
def i3(workdir, display, runtime):
    """i3 on `display` with a configuration of its own (no bar), ready once it answers on its
    control socket (in the runtime folder, whose path a socket's address holds)."""
    socket = os.path.join(runtime, "i3.sock")
    config = os.path.join(workdir, "i3.conf")
    with open(config, "w") as f:
        f.write(f"# i3 config file (v4)\nipc-socket {socket}\nfont pango:DejaVu Sans 8\n")
    env = dict(os.environ, DISPLAY=display, HOME=workdir)
    with open(os.path.join(workdir, "i3.log"), "wb") as log:
        proc = subprocess.Popen(["i3", "-c", config], env=env, stdout=log, stderr=log,
                                stdin=subprocess.DEVNULL)
    try:
        def answers():
            if proc.poll() is not None:
                raise RuntimeError("i3 ended; see i3.log")
            return subprocess.run(["i3-msg", "-s", socket, "-t", "get_version"], env=env,
                                  capture_output=True, timeout=START_TIMEOUT).returncode == 0
        wait_for(answers, START_TIMEOUT, "i3 to answer")
        yield
    finally:
        proc.terminate()
        proc.wait(10)


def region_mean(path, width, height, x, y):
    """The mean brightness (0 black, 1 white) of a region of a screenshot."""
    return float(subprocess.run(
        ["convert", path, "-crop", f"{width}x{height}+{x}+{y}", "+repage", "-colorspace", "Gray",
         "-format", "%[fx:mean]", "info:"], capture_output=True, text=True, check=True,
        timeout=60).stdout)


@scenario("window-fills-a-tiling-window-manager-tile")
def fills_a_tile(ctx):
    with ctx.x() as x, i3(ctx.workdir, x.server.display, ctx.session.runtime):
        screen = Screen(x.server.display, window_manager=True)
        run = x.program(SAMPLE).start()
        window = screen.wait_window(TITLE, unless=run.ensure_alive)

        win = TestWindow(run, screen)

        def painted_size():
            # What Qt painted for: the window's size in X, the tile's, once i3 has tiled it.
            main = win.main(run.state() or {"windows": []})
            return tuple(main["geometry"][2:]) if main else None

        def sizes_agree():
            size = tuple(screen.geometry(window)[2:])
            return size if painted_size() == size and size[0] > DESIGNED[0] else None
        try:
            width, height = wait_for(sizes_agree, 30, "the window at the tile's size")
        except TimeoutError:
            raise AssertionError(f"X has the window at {screen.geometry(window)[2:]}, the program "
                                 f"at {painted_size()}") from None
        print(f"outer size under i3: {screen.outer_geometry(window)[2:]}, window {width}x{height}")
        first_press(screen, win, window)  # a new block must not shrink it back
        path = ctx.artifact("under-i3.png")
        screen.screenshot(window, path)
        corner = (width // 4, height // 4)
        for what, x0, y0 in (("right", width - corner[0], 0), ("bottom", 0, height - corner[1]),
                             ("bottom right", width - corner[0], height - corner[1])):
            mean = region_mean(path, *corner, x0, y0)
            if mean < NOT_BLACK:
                raise AssertionError(f"the {what} part of the window is unpainted (mean {mean:.2f}"
                                     f"); see {path}")
        expect(tuple(screen.geometry(window)[2:]), (width, height), "the window's size after a "
               "press")
        expect(win.main(run.state())["widgets"]["otvet"]["geometry"][:2], [24, 208],
               "where the answer box is")


def first_press(screen, win, window):
    """Presses the button by keyboard and waits for block 1."""
    screen.focus(window)
    screen.key("Tab", "space")
    win.wait_block(SAMPLE, 1)


# Stacking window managers as a user starts them: openbox with no options; xfwm4 and metacity
# with the session bus their settings want.
STACKING = {
    "openbox": ["openbox"],
    "xfwm4": ["dbus-run-session", "--", "xfwm4", "--compositor=off"],
    "metacity": ["dbus-run-session", "--", "metacity"],
}


@contextlib.contextmanager
def stacking(server, name):
    """The window manager `name` of STACKING on the server, ready once it has answered a
    request."""
    env = dict(os.environ, DISPLAY=server.display, HOME=server.workdir)
    with open(os.path.join(server.workdir, f"{name}.log"), "wb") as log:
        # In a process group of its own, so that the bus and the settings daemon end with it.
        proc = subprocess.Popen(STACKING[name], env=env, stdout=log, stderr=log,
                                stdin=subprocess.DEVNULL, start_new_session=True)
    try:
        server.wm_round_trip()
        yield
    finally:
        os.killpg(proc.pid, signal.SIGTERM)
        proc.wait(10)


@scenario("window-at-its-designed-place-under-xfwm4")
def designed_under_xfwm4(ctx):
    with ctx.x() as x, stacking(x.server, "xfwm4"):
        screen = Screen(x.server.display, window_manager=True)
        run = x.program(SAMPLE).start()
        window = screen.wait_window(TITLE, unless=run.ensure_alive)
        try:
            wait_for(lambda: screen.outer_geometry(window) == OUTER, 30, "the designed geometry")
        except TimeoutError:
            raise AssertionError(f"the frame is at {screen.outer_geometry(window)}, not at "
                                 f"{OUTER}") from None
        first_press(screen, TestWindow(run, screen), window)
        expect(screen.outer_geometry(window), OUTER, "the frame after a press")


SMALL_SCREEN = (1280, 1024)
# The design at twice the scale moved onto that screen, in device pixels: as wide as the screen,
# moved up. A frame's odd border or handle is half a logical pixel, which Qt rounds either way.
AT_TWICE_THE_SCALE = (0, 82, 1280, 942)
ROUNDING = 2


def visible_frame(screen, window):
    """The frame the user sees around `window`: the window and the window manager's
    _NET_FRAME_EXTENTS, which leave out the invisible borders and shadows that some (metacity)
    give their frame windows."""
    left, top, width, height = screen.geometry(window)
    out = screen.run("xprop", "-id", str(window), "_NET_FRAME_EXTENTS", check=False)
    extents = [int(n) for n in re.findall(r"\d+", out.partition("=")[2])]
    if len(extents) != 4:
        return None
    west, east, north, south = extents
    return (left - west, top - north, width + west + east, height + north + south)


def at_twice_the_scale(name, program_first):
    def run_scenario(ctx):
        with ctx.x(screen="{}x{}x24".format(*SMALL_SCREEN)) as x, contextlib.ExitStack() as wm:
            if not program_first:
                wm.enter_context(stacking(x.server, name))
            run = x.program(SAMPLE)
            run.env["QT_SCALE_FACTOR"] = "2"
            window = x.screen.wait_window(TITLE, unless=run.start().ensure_alive)
            if program_first:
                wm.enter_context(stacking(x.server, name))
            screen = Screen(x.server.display, window_manager=True)

            def placed():
                frame = visible_frame(screen, window)
                return frame is not None and all(
                    abs(a - b) <= ROUNDING for a, b in zip(frame, AT_TWICE_THE_SCALE))
            try:
                wait_for(placed, 30, "the frame moved onto the screen")
            except TimeoutError:
                raise AssertionError(f"the frame {name} shows is at {visible_frame(screen, window)}"
                                     f", not at {AT_TWICE_THE_SCALE} on a {SMALL_SCREEN} screen"
                                     ) from None
            left, top, width, height = visible_frame(screen, window)
            expect(left >= 0 and top >= 0 and left + width <= SMALL_SCREEN[0] and
                   top + height <= SMALL_SCREEN[1], True,
                   f"the whole frame {(left, top, width, height)} on the screen")
            print(f"the frame under {name}: {width}x{height} at {left},{top}")
            first_press(screen, TestWindow(run, screen), window)
            expect(placed(), True, f"the frame at {AT_TWICE_THE_SCALE} after a press")
    return run_scenario


for _wm in STACKING:
    for _first, _order in ((False, "started-before"), (True, "started-after")):
        scenario(f"whole-frame-at-twice-the-scale-under-{_wm}-{_order}")(
            at_twice_the_scale(_wm, _first))
