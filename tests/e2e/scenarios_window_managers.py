"""The window under window managers other than openbox: a tiling one (i3) gives the window the size
of its tile, and the window takes that size and paints all of it, its controls where they were
designed; a stacking one (xfwm4) leaves the designed place and outer size to the program."""

import contextlib
import os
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


@contextlib.contextmanager
def xfwm4(server):
    """xfwm4 on the server, with the session bus its settings daemon needs, ready once it has
    answered a request."""
    env = dict(os.environ, DISPLAY=server.display, HOME=server.workdir)
    with open(os.path.join(server.workdir, "xfwm4.log"), "wb") as log:
        # In a process group of its own, so that the bus and the settings daemon end with it.
        proc = subprocess.Popen(["dbus-run-session", "--", "xfwm4", "--compositor=off"], env=env,
                                stdout=log, stderr=log, stdin=subprocess.DEVNULL,
                                start_new_session=True)
    try:
        server.wm_round_trip()
        yield
    finally:
        os.killpg(proc.pid, signal.SIGTERM)
        proc.wait(10)


@scenario("window-at-its-designed-place-under-xfwm4")
def designed_under_xfwm4(ctx):
    with ctx.x() as x, xfwm4(x.server):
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
