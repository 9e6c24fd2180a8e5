"""The exam kiosk as its guide (docs/kiosk.md) sets it up and as a terminal with a keyboard and no
mouse runs it: every setup keeps an earlier candidate's answers, the X sessions have a bus of their
own, and on a large screen with no window manager the test is taken by keyboard alone, error boxes
on the way, on Xvfb and on a real Xorg (its dummy driver) started by xinit as a normal user."""

import os
import re
import signal
import subprocess

import kiosk_guide
from checks import expect, expect_in
from form import TITLE
from keyboard import KIOSK_SCREEN, POINTER_AWAY, take_by_keyboard
from program import Launcher
from questions import SAMPLE
from registry import scenario
from session import run_processes
from screen import Screen, first_key
from wayland import unprivileged
from xserver import free_display_number, remove_x_files

NUMBERS = [2, 3, 1, 2, 3, 1, 2, 3]
EARLIER = b"an earlier candidate's answer\r\n"


MISTYPED_BLOCKS = (1, 5)  # the blocks that first get a word, and an error box


def keyboard_without_window_manager(pointer_over_window, window_manager_died=False):
    # Where no window manager runs, X sends the keys to the window under the pointer; the window
    # must take them wherever the pointer is, at the start and after each error box. One that has
    # died leaves its properties on the root window, naming windows that are gone.
    def run_scenario(ctx):
        with ctx.x(window_manager_died, screen=KIOSK_SCREEN) as x:
            if window_manager_died:
                x.server.kill_window_manager()
                x.screen.window_manager = False
            x.screen.run("xdotool", "mousemove", "--sync", *map(str, POINTER_AWAY))
            run = x.program(SAMPLE).start()
            window = x.screen.wait_window(TITLE, unless=run.ensure_alive)
            run.wait_state(lambda s: s["focus"] == "otvet", "the keyboard in the answer box")
            # Over the window and away again: the keyboard stays with it wherever the pointer goes.
            left, top = x.screen.geometry(window)[:2]
            over = (left + 500, top + 200)
            x.screen.run("xdotool", "mousemove", "--sync", *map(str, over))
            pointer = over if pointer_over_window else POINTER_AWAY
            if pointer != over:
                x.screen.run("xdotool", "mousemove", "--sync", *map(str, pointer))
            expected = take_by_keyboard(x.screen, run, SAMPLE, NUMBERS, mistyped=MISTYPED_BLOCKS)
            expect(run.wait(), 0, "exit code after the ninth press")
            expect(x.screen.pointer(), pointer, "where the pointer is at the end")
        expect(run.results(), expected, "results.txt")
    return run_scenario


scenario("kiosk-keyboard-without-window-manager")(keyboard_without_window_manager(False))
scenario("kiosk-keyboard-without-window-manager-pointer-over-window")(
    keyboard_without_window_manager(True))
scenario("kiosk-keyboard-after-window-manager-died")(keyboard_without_window_manager(False, True))


# --- the kiosk script alone ---------------------------------------------------------------------
STAMP = "20261224-093000"  # what the stand-in date(1) prints

# (case, the folder's files before the start as {name: bytes, or None for a dangling link},
#  the name the earlier results.txt must have afterwards, or None where nothing is to be moved).
KEEPING = [
    ("no-results-file", {}, None),
    ("empty-results-file", {"results.txt": b""}, None),
    ("answers", {"results.txt": EARLIER}, f"results-{STAMP}.txt"),
    ("name-taken", {"results.txt": EARLIER, f"results-{STAMP}.txt": b"older\r\n"},
     f"results-{STAMP}-2.txt"),
    ("two-names-taken", {"results.txt": EARLIER, f"results-{STAMP}.txt": b"older\r\n",
                         f"results-{STAMP}-2.txt": b"old\r\n"}, f"results-{STAMP}-3.txt"),
    ("dangling-link-on-the-name", {"results.txt": EARLIER, f"results-{STAMP}.txt": None},
     f"results-{STAMP}-2.txt"),
]


def folder_files(folder):
    out = {}
    for name in os.listdir(folder):
        path = os.path.join(folder, name)
        if os.path.islink(path) and not os.path.exists(path):
            out[name] = None
        else:
            with open(path, "rb") as f:
                out[name] = f.read()
    return out


def install_kiosk_script(bin_dir):
    """The kiosk script in `bin_dir` with a stand-in `mctest` beside it that records the folder's
    files as it starts, and a stand-in date(1): (the script, the stand-in's record, the
    environment that finds them first)."""
    os.makedirs(bin_dir, exist_ok=True)
    script = os.path.join(bin_dir, "mctest-kiosk")
    with open(script, "wb") as f:
        f.write(kiosk_guide.KIOSK_SCRIPT)
    found = os.path.join(bin_dir, "found")
    for name, text in (("mctest", f"#!/bin/sh\nls -A > {found}\n"),
                       ("date", f"#!/bin/sh\necho {STAMP}\n")):
        with open(os.path.join(bin_dir, name), "w") as f:
            f.write(text)
    for name in ("mctest-kiosk", "mctest", "date"):
        os.chmod(os.path.join(bin_dir, name), 0o755)
    return script, found, dict(os.environ, PATH=f"{bin_dir}:{os.environ['PATH']}")


def started_with(found):
    """What the stand-in `mctest` found at its start, or None if it did not start."""
    if not os.path.exists(found):
        return None
    with open(found) as f:
        return sorted(f.read().split())


def run_kiosk_script(bin_dir, folder):
    """The kiosk script in `folder` (see install_kiosk_script): (exit code, stderr, what the
    stand-in found, or None if not started)."""
    script, found, env = install_kiosk_script(bin_dir)
    done = subprocess.run([script], cwd=folder, env=env, capture_output=True, text=True,
                          timeout=60)
    return done.returncode, done.stderr, started_with(found)


@scenario("kiosk-script-keeps-earlier-results")
def script_keeps_earlier_results(ctx):
    for case, files, kept in KEEPING:
        folder = os.path.join(ctx.workdir, case, "test")
        os.makedirs(folder)
        for name, data in files.items():
            if data is None:
                os.symlink("gone", os.path.join(folder, name))
            else:
                with open(os.path.join(folder, name), "wb") as f:
                    f.write(data)
        code, stderr, started = run_kiosk_script(os.path.join(ctx.workdir, case, "bin"), folder)
        expect(code, 0, f"{case}: exit code")
        after = dict(files)
        if kept:
            after[kept] = after.pop("results.txt")
            expect_in(f"the earlier answers are in {os.path.join(folder, kept)}", stderr,
                      f"{case}: stderr")
        else:
            expect(stderr, "", f"{case}: stderr")
        expect(folder_files(folder), after, f"{case}: the folder's files after the start")
        expect(started, sorted(after), f"{case}: the files the program found at its start")


@scenario("kiosk-script-starts-no-test-it-cannot-keep")
@unprivileged
def script_starts_no_test_it_cannot_keep(ctx):
    # A folder the terminal's user may not write: the answers cannot be moved, so the program,
    # which would empty them, is not started.
    folder = os.path.join(ctx.workdir, "test")
    os.makedirs(folder)
    with open(os.path.join(folder, "results.txt"), "wb") as f:
        f.write(EARLIER)
    os.chmod(folder, 0o555)
    code, stderr, started = run_kiosk_script(os.path.join(ctx.workdir, "bin"), folder)
    os.chmod(folder, 0o755)
    expect(code, 1, "exit code")
    expect_in("cannot move", stderr, "stderr")
    expect(started, None, "what the program found (it must not start)")
    expect(folder_files(folder), {"results.txt": EARLIER}, "the folder's files")


# --- the guide's setups -------------------------------------------------------------------------
@scenario("kiosk-guide-setups-start-through-the-script")
def guide_setups(ctx):
    blocks = kiosk_guide.setups()
    for setup, line in kiosk_guide.starting_lines(blocks).items():
        commands = re.findall(r"(?<![\w/.-])(?:/usr/bin/)?mctest(?:-kiosk)?(?![\w.-])", line)
        expect(commands, [c for c in commands if c.endswith("mctest-kiosk")] or ["mctest-kiosk"],
               f"{setup}: what starts the test in {line!r}")
        if "xinit" in line:
            expect_in("-keeptty", line, f"{setup}: the X server's options")
        if setup.startswith(("xinit", "x11")):
            expect_in("dbus-run-session --", line, f"{setup}: the session's bus")
    for key, value in (("UtmpIdentifier", "tty7"), ("UtmpMode", "user")):
        expect(kiosk_guide.unit_value(blocks["x11-unit"], key), value, f"the X11 unit's {key}")


XORG_SIZE = "2560x1440"
XORG_CONF = """Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 65536
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0 - 1000.0
  VertRefresh 5.0 - 200.0
  # 2560x1440 at 10 Hz, under the dummy driver's highest pixel clock
  Modeline "2560x1440" 52.08 2560 2752 3024 3488 1440 1443 1448 1493 -hsync +vsync
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Modes "2560x1440"
  EndSubSection
EndSection
Section "ServerFlags"
  # No input devices: the keys come through XTEST alone.
  Option "AutoAddDevices" "false"
EndSection
"""


class GuideLine(Launcher):
    """A launcher: a setup's command line from the guide, run by sh in the program's folder, with
    the build's program and kiosk script in place of the installed ones and the display given."""

    def __init__(self, workdir, line, display):
        self.workdir = workdir
        self.line = line
        self.display = display
        self.env_file = os.path.join(workdir, "program-env.txt")

    def command(self, argv, env, program_env):
        bin_dir = os.path.join(self.workdir, "bin")
        kiosk_guide.make_bin(bin_dir, argv[0], program_env, self.env_file)
        line = kiosk_guide.with_built(self.line, bin_dir)
        if self.display:
            line = line.replace(" :1 ", f" {self.display} ")
        return ["sh", "-c", line], dict(env, XDG_VTNR="7")

    def program_env(self):
        with open(self.env_file) as f:
            return dict(ln.split("=", 1) for ln in f.read().splitlines() if "=" in ln)


def xorg_options(workdir):
    conf = os.path.join(workdir, "xorg.conf")
    with open(conf, "w") as f:
        f.write(XORG_CONF)
    return f" -config {conf} -logfile {os.path.join(workdir, 'xorg.log')}"


def processes_on(display, server_marker=None):
    """Pids of the scenario's processes that have `display` as their DISPLAY, and with
    `server_marker` the X server on it too (its command line holds the display and the marker).
    Only the run's own: another run's may have the same DISPLAY."""
    found = []
    for pid in run_processes():
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                environ = f.read().split(b"\0")
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                argv = f.read().split(b"\0")
        except OSError:
            continue  # gone
        server = server_marker and display.encode() in argv and \
            any(server_marker.encode() in arg for arg in argv)
        if f"DISPLAY={display}".encode() in environ or server:
            found.append(pid)
    return found


def end_session(display, server_marker):
    """Kills what is left of a session on `display`: xinit gives the server and the client
    process groups of their own, which the run's own group does not reach."""
    pids = processes_on(display, server_marker)
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    remove_x_files(set(pids))


def xorg_session(ctx, setup, line, home_files=None):
    """Runs a setup's line on Xorg in a folder with an earlier candidate's results.txt; takes the
    whole test by keyboard alone and checks what is left when the ninth press has ended it."""
    display = f":{free_display_number()}"
    launcher = GuideLine(os.path.join(ctx.workdir, setup), line + xorg_options(ctx.workdir),
                         display)
    run = ctx.program(SAMPLE, launcher=launcher, name=setup)
    run.write("results.txt", EARLIER)
    home = os.path.join(run.workdir, "home")
    os.makedirs(home, exist_ok=True)
    for name, text in (home_files or {}).items():
        with open(os.path.join(home, name), "w") as f:
            f.write(kiosk_guide.with_built(text, os.path.join(launcher.workdir, "bin")))
    run.start()
    try:
        check_xorg_session(run, launcher, setup, display)
    finally:
        end_session(display, ctx.workdir)


def check_xorg_session(run, launcher, setup, display):
    screen = Screen(display, window_manager=False)
    window = screen.wait_window(TITLE, unless=run.ensure_alive)
    expect_own_server(screen, setup)
    first_key(display)
    left, top, width, height = screen.outer_geometry(window)
    x, y = screen.pointer()
    if left <= x < left + width and top <= y < top + height:
        raise AssertionError(f"{setup}: the pointer starts over the window, at {x},{y}")
    print(f"{setup}: outer size {width}x{height} at {left},{top}; pointer at {x},{y}")

    def ninth_press():
        screen.ending(lambda: screen.key("space"))
    expected = take_by_keyboard(screen, run, SAMPLE, NUMBERS, last_press=ninth_press,
                                mistyped=MISTYPED_BLOCKS)
    expect(run.wait(), 0, f"{setup}: xinit's exit code")
    expect(run.results(), expected, f"{setup}: results.txt")
    kept = [n for n in os.listdir(run.cwd) if n.startswith("results-")]
    expect(len(kept), 1, f"{setup}: files the earlier results.txt went to ({kept})")
    with open(run.path(kept[0]), "rb") as f:
        expect(f.read(), EARLIER, f"{setup}: {kept[0]}")
    expect("DBUS_SESSION_BUS_ADDRESS" in launcher.program_env(), True,
           f"{setup}: a session bus in the program's environment")
    expect(processes_on(display), [], f"{setup}: processes of the session left after it")


def expect_own_server(screen, setup):
    """That the session's Xorg answers on its display, not another X server of the machine that
    took the display after it was picked (in a chroot, with its lock and socket files out of
    sight here, its socket's name still answers)."""
    info = screen.run("xwininfo", "-root")
    size = "x".join(re.search(rf"{field}:\s+(\d+)", info).group(1) for field in ("Width", "Height"))
    if size != XORG_SIZE:
        raise AssertionError(
            f"{setup}: {screen.display} is another X server's, a {size} screen and not the "
            f"session's Xorg ({XORG_SIZE}): a server outside the scenario holds the display")


@scenario("kiosk-xorg-guide-sessions-by-keyboard", timeout=300)
@unprivileged
def xorg_guide_sessions(ctx):
    blocks = kiosk_guide.setups()
    lines = kiosk_guide.starting_lines(blocks)
    xorg_session(ctx, "xinit-by-hand", lines["xinit-by-hand"])
    xorg_session(ctx, "x11-unit", lines["x11-unit"])
    xorg_session(ctx, "xinitrc", "xinit -- :1 vt$XDG_VTNR -keeptty",
                 {".xinitrc": blocks["xinitrc"] + "\n"})


@scenario("kiosk-display-manager-session-keeps-results")
def display_manager_session(ctx):
    line = kiosk_guide.starting_lines(kiosk_guide.setups())["display-manager-session"]
    # A display manager's session has a session bus of its own already.
    line = f"dbus-run-session -- {line}"
    with ctx.x() as x:
        run = x.program(SAMPLE, launcher=GuideLine(os.path.join(ctx.workdir, "dm"), line, None))
        run.write("results.txt", EARLIER)
        run.start()
        x.screen.wait_window(TITLE, unless=run.ensure_alive)
        expect(run.results(), b"", "results.txt once the test is on show")
        kept = [n for n in os.listdir(run.cwd) if n.startswith("results-")]
        expect(len(kept), 1, f"files the earlier results.txt went to ({kept})")
        run.kill()
