"""Starting the program as an exam terminal does and where it cannot start: as the only client of
an X server that resets whenever its last client leaves, as the session of xinit, without a
display, with few file descriptors, and with signals at its first and last moments."""

import itertools
import os
import signal
import subprocess

from checks import expect, expect_in
from form import STARTUP_BOX, TITLE, TestWindow, expect_refused_start
from program import Launcher, built_with_asan
from questions import EARLIER_RESULTS, SAMPLE, answer_line
from registry import scenario
from screen import SIZE, Screen, first_key
from tracing import Strace
from waiting import wait_for
from xserver import free_display_number, server_options

QT_ABORT_TEXTS = ("Reinstalling the application", "This application failed to start",
                  "Could not load the Qt platform plugin")
KIOSK_STARTS = 50


def expect_own_failure(run, message, what):
    """A start that ended by itself with exit code 1 and the program's own `message`: no abort,
    no core file, none of Qt's abort texts."""
    expect(run.wait(), 1, f"{what}: exit code")
    stderr = run.stderr()
    expect_in(message, stderr, f"{what}: stderr")
    for text in QT_ABORT_TEXTS:
        if text.lower() in stderr.lower():
            raise AssertionError(f"{what}: stderr has {text!r}: {stderr!r}")
    expect([f for f in os.listdir(run.cwd) if f.startswith("core")], [], f"{what}: core files")


def wait_window_unseen(run, timeout=60):
    """Waits, through the probe alone, for the test window to be on show: no X client of the
    test's own connects until the program has."""
    run.wait_state(lambda s: any(w["title"] == TITLE for w in s["windows"]), "the test window",
                   timeout)


def xlib_atoms(display):
    return subprocess.run(["xlsatoms", "-display", display], capture_output=True, text=True,
                          check=True, timeout=60).stdout.split()


@scenario("kiosk-starts-in-a-row", timeout=900)
def kiosk_starts(ctx):
    # Each run is the server's only client from its start; the server resets when it ends, as an
    # exam terminal's does between two candidates. The window is looked for on the server only
    # while the program is connected, so no tool's connection ever decides when it resets.
    with ctx.x(kiosk=True) as x:
        for k in range(1, KIOSK_STARTS + 1):
            run = x.program(SAMPLE, launcher=SessionBus(), name=f"run{k}").start()
            wait_window_unseen(run)
            expect(len(x.screen.windows(TITLE)), 1, f"start {k}: test windows mapped")
            run.send(signal.SIGTERM)
            expect(run.wait(), 0, f"start {k}: exit code after SIGTERM")
            expect(run.results(), b"", f"start {k}: results.txt")
        # A reset forgets every atom a client made; Qt makes UTF8_STRING, the server does not.
        wait_for(lambda: "UTF8_STRING" not in xlib_atoms(x.server.display), 30,
                 "the server to reset once its last client left")


def env_command(program_env, argv):
    """argv run by env(1) with program_env added: the program gets the probe's preload, the
    launcher in front of it does not."""
    return ["/usr/bin/env", *(f"{k}={v}" for k, v in program_env.items()), *argv]


class SessionBus(Launcher):
    """A launcher: the program with a session bus of its own that ends with it, as the kiosk
    guide's sessions have (dbus-run-session); without one, D-Bus's X11 autolaunch, where
    installed, starts a bus that stays on the X server as a client of its own."""

    forks = True

    def command(self, argv, env, program_env):
        return ["dbus-run-session", "--", *env_command(program_env, argv)], env


class Xinit(Launcher):
    """A launcher: xinit starts an Xvfb of its own with the program as the session's client, as a
    kiosk's start script would. The probe's variables go to the program alone, not the server."""

    forks = True

    def __init__(self):
        self.display = f":{free_display_number()}"

    def command(self, argv, env, program_env):
        return (["xinit", *env_command(program_env, argv), "--", "/usr/bin/Xvfb", self.display,
                 *server_options(SIZE)], env)

    def server_running(self):
        return os.path.exists(f"/tmp/.X{self.display[1:]}-lock")


@scenario("kiosk-xinit-session")
def xinit_session(ctx):
    xinit = Xinit()
    run = ctx.program(SAMPLE, launcher=xinit).start()
    screen = Screen(xinit.display, window_manager=False)
    win = TestWindow(run, screen).wait_open()
    first_key(xinit.display)
    win.begin(SAMPLE)
    expected = win.answer_blocks(SAMPLE, [2, 3, 1, 2, 3, 1, 2])
    win.answer("3")
    screen.ending(win.press)  # the ninth: the program ends, and with it the session
    expect(run.wait(), 0, "xinit's exit code")
    expect(xinit.server_running(), False, "the X server running after the session")
    expect(run.results(), expected + answer_line(SAMPLE, 8, 3), "results.txt")


# (case, DISPLAY, QT_QPA_PLATFORM): each must end with exit code 1 and the program's message.
NO_DISPLAY = [
    ("unset", None, None),
    ("no-server", ":4095", None),
    ("wayland-without-compositor", None, "wayland"),
    ("platform-list-none-reachable", ":4095", "wayland;xcb"),
]


@scenario("start-without-display")
def start_without_display(ctx):
    # Refused before the run touches a file, base.in or none: the answers of the candidate before
    # stay, and stderr holds the program's message alone, none of Qt's about the connection.
    program = os.path.basename(ctx.exe)
    for case, display, platform in NO_DISPLAY:
        for base, earlier in ((SAMPLE, EARLIER_RESULTS), (None, EARLIER_RESULTS), (SAMPLE, None)):
            what = f"{case}, {'with' if base else 'without'} base.in, results.txt {earlier!r:.10}"
            run = ctx.program(base, display, name=f"{case}-{bool(base)}-{bool(earlier)}")
            if earlier:
                run.write("results.txt", earlier)
            if platform:
                run.env["QT_QPA_PLATFORM"] = platform
            expect_own_failure(run.start(), "cannot open a display", what)
            lines = run.stderr().splitlines()
            expect(len(lines), 1, f"{what}: lines on stderr {lines!r}")
            expect(lines[0].startswith(f"{program}: cannot open a display"), True,
                   f"{what}: stderr {lines!r}")
            expect(run.results(), earlier, f"{what}: results.txt")


# (RLIMIT_NOFILE, whether the test window opens). With fewer descriptors than Qt and the display
# connection need the program must say so and end; at 12 it once showed a window that answered
# nothing, ever.
FD_LIMITS = [(limit, False) for limit in range(4, 17)] + [(20, False), (64, True), (1024, True)]


class Limited(Launcher):
    """A launcher: the program runs with its open file limit (soft and hard) at `limit`."""

    def __init__(self, limit):
        self.limit = limit

    def command(self, argv, env, program_env):
        return ["prlimit", f"--nofile={self.limit}:{self.limit}", "--",
                *env_command(program_env, argv)], env


@scenario("start-with-few-file-descriptors", timeout=300)
def few_file_descriptors(ctx):
    limits = FD_LIMITS
    if built_with_asan(ctx.exe):
        # UndefinedBehaviorSanitizer makes a pipe to check an object's type; where the program's
        # own files leave no two descriptors for it (up to a limit of 6, now and then, as its
        # files open before the check), it reports the object as of the wrong type
        # ("<memory cannot be printed>"). The plain build runs every limit.
        limits = [(limit, opens) for limit, opens in FD_LIMITS if limit > 7]
    with ctx.x() as x:
        for limit, opens in limits:
            what = f"open file limit {limit}"
            run = x.program(SAMPLE, launcher=Limited(limit), name=f"limit-{limit}")
            run.write("results.txt", EARLIER_RESULTS)
            run.start()
            if not opens:
                expect_own_failure(run, "Too many open files", what)
                expect(run.results(), EARLIER_RESULTS, f"{what}: results.txt")
                continue
            win = x.window(run)
            win.begin(SAMPLE)
            run.send(signal.SIGTERM)
            expect(run.wait(), 0, f"{what}: exit code after SIGTERM")


def x_connects(tracer, display):
    socket = f"/tmp/.X11-unix/X{display[1:]}"
    return [(path, result) for path, result in tracer.connects() if path.endswith(socket)]


@scenario("one-display-connection")
def one_display_connection(ctx):
    # The test window's run and the start-up box's run (no base.in) alike.
    with ctx.x() as x:
        for base, expect_shown in ((SAMPLE, TITLE), (None, STARTUP_BOX)):
            name = "window" if base else "startup-box"
            tracer = Strace(os.path.join(ctx.workdir, f"{name}.strace"), trace="connect,execve")
            run = x.program(base, launcher=tracer, name=name).start()
            x.screen.wait_window(expect_shown, unless=run.ensure_alive)
            run.send(signal.SIGTERM)
            expect(run.wait(), 1 if base is None else 0, f"{name}: exit code after SIGTERM")
            expect([result for _, result in x_connects(tracer, x.server.display)], [0],
                   f"{name}: results of the connect() calls to the X server")


# (case, the call at which strace sends the program SIGTERM, the signal the test sends first).
# The first comes as main opens base.in, before any window; the second as Qt's display connection
# is shut down at the very end, after the window is gone and the run finished.
SIGNAL_MOMENTS = [
    ("at-start", ["-P", "base.in", "-e", "inject=openat:signal=SIGTERM:when=1"], False),
    ("in-teardown", ["-e", "inject=shutdown:signal=SIGTERM:when=1"], True),
]


@scenario("signal-at-first-and-last-moment")
def signal_moments(ctx):
    with ctx.x() as x:
        for case, options, send_first in SIGNAL_MOMENTS:
            tracer = Strace(os.path.join(ctx.workdir, f"{case}.strace"), trace="openat,shutdown",
                            options=options)
            run = x.program(SAMPLE, launcher=tracer, name=case).start()
            if send_first:
                x.window(run)
                run.send(signal.SIGTERM)
            expect(run.wait(), 0, f"{case}: exit code")
            expect(run.results(), b"", f"{case}: results.txt")
            with open(tracer.log, encoding="utf-8", errors="replace") as f:
                expect_in("--- SIGTERM {si_signo=SIGTERM, si_code=SI_KERNEL}", f.read(),
                          f"{case}: the trace (the injected signal)")


def results_in_a_missing_folder(run):
    run.write("base.in", SAMPLE)
    os.symlink("no-such-folder/results.txt", run.path("results.txt"))


# (case, how the run's folder is made, whether the missing question file is named on stderr).
# The error is "File not found" in each; only where base.in itself is missing is it named.
MISSING_FILES = [
    ("no-base-in", lambda run: None, True),
    ("base-in-a-dangling-link", lambda run: os.symlink("gone.in", run.path("base.in")), True),
    ("results-in-a-missing-folder", results_in_a_missing_folder, False),
]


@scenario("start-names-the-missing-question-file")
def names_the_missing_question_file(ctx):
    program = os.path.basename(ctx.exe)
    with ctx.x() as x:
        for case, prepare, named in MISSING_FILES:
            run = x.program(name=case)
            prepare(run)
            box = expect_refused_start(x.screen, run.start(), "File not found.")
            expect(box.split("\n")[1:], ["File not found."], f"{case}: the box's text after line 1")
            lines = run.stderr().splitlines()
            after = lines[lines.index("File not found.") + 1:]
            where = os.path.join(os.path.realpath(run.cwd), "base.in")
            expect(after[:1], [f"{program}: no question file at {where}"] if named else [],
                   f"{case}: the line after the start-up error on stderr")


class Shell(Launcher):
    """A launcher: the program exec'd by a shell after `setup`, shell code that leaves the
    process as a parent might (descriptors closed, signals ignored)."""

    def __init__(self, setup):
        self.setup = setup

    def command(self, argv, env, program_env):
        return ["sh", "-c", f'{self.setup}; exec "$0" "$@"', *env_command(program_env, argv)], env


# (case, what the parent closed, those descriptors). A closed descriptor is the next one opened:
# the display connection became stderr, and with no base.in no box came and SIGTERM could not end
# the program.
CLOSED_DESCRIPTORS = [
    ("stderr", "exec 2>&-", [2]),
    ("stdout-and-stderr", "exec >&- 2>&-", [1, 2]),
    ("all-three", "exec <&- >&- 2>&-", [0, 1, 2]),
]


@scenario("start-with-standard-descriptors-closed")
def standard_descriptors_closed(ctx):
    with ctx.x() as x:
        for (case, setup, closed), base in itertools.product(CLOSED_DESCRIPTORS, (SAMPLE, None)):
            what = f"{case} closed, {'with' if base else 'without'} base.in"
            run = x.program(base, launcher=Shell(setup), name=f"{case}-{bool(base)}").start()
            x.screen.wait_window(TITLE if base else STARTUP_BOX, unless=run.ensure_alive)
            held = [os.readlink(f"/proc/{run.pid}/fd/{fd}") for fd in range(3)]
            expect([held[fd] for fd in closed], ["/dev/null"] * len(closed),
                   f"{what}: what the closed descriptors hold")
            expect([h for h in held if h.startswith("socket:")], [], f"{what}: sockets on 0-2")
            run.send(signal.SIGTERM)
            expect(run.wait(), 0 if base else 1, f"{what}: exit code after SIGTERM")
            expect(run.results(), b"" if base else None, f"{what}: results.txt")


# (case, how the parent left the quit signals). Each must still end the program by its exit
# steps: a kiosk's launcher or a service manager may hand down a mask or SIG_IGN.
INHERITED_SIGNALS = [
    ("blocked", "import signal; signal.pthread_sigmask(signal.SIG_BLOCK, QUIT)"),
    ("ignored", "import signal; [signal.signal(s, signal.SIG_IGN) for s in QUIT]"),
]


class Python(Launcher):
    """A launcher: the program exec'd by Python after `setup`, where QUIT names the quit
    signals."""

    def __init__(self, setup):
        self.setup = setup

    def command(self, argv, env, program_env):
        code = (f"import os, signal, sys; QUIT = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)\n"
                f"{self.setup}\nos.execv(sys.argv[1], sys.argv[1:])")
        return ["/usr/bin/python3", "-c", code, *env_command(program_env, argv)], env


@scenario("quit-signals-inherited-blocked-or-ignored")
def quit_signals_inherited(ctx):
    with ctx.x() as x:
        for (case, setup), sig in itertools.product(
                INHERITED_SIGNALS, (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)):
            what = f"{sig.name} {case}"
            run = x.program(SAMPLE, launcher=Python(setup), name=f"{case}-{sig.name}").start()
            win = x.window(run)
            win.begin(SAMPLE)
            expected = win.answer_blocks(SAMPLE, [2])
            run.send(sig)
            expect(run.wait(), 0, f"{what}: exit code after the signal")
            expect(run.results(), expected, f"{what}: results.txt")
