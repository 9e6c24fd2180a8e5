"""The scenarios by name, and what each one is handed: the program, a scratch directory, X."""

import contextlib
import os

from form import TestWindow
from program import Launcher, Program
from screen import SIZE, Screen, first_key
from session import Session as OwnSession
from xserver import XServer

SCENARIOS = {}


def scenario(name, labels=(), timeout=180):
    """Registers fn(ctx) as the CTest test e2e.<name>."""
    def register(fn):
        if name in SCENARIOS:
            raise ValueError(f"two scenarios named {name}")
        SCENARIOS[name] = (fn, ("e2e",) + tuple(labels), timeout)
        return fn
    return register


class Skip(Exception):
    """A scenario that cannot run against this build of the program, with the reason."""


SKIPPED = 77  # the exit code CTest is told means "skipped"


class Session:
    """An X server with its screen, and the program runs on it."""

    def __init__(self, ctx, server):
        self.ctx = ctx
        self.server = server
        self.screen = Screen(server.display, server.window_manager)

    def program(self, base=None, launcher=None, name="run", cwd=None):
        """A program run in a directory of its own (or `cwd`) holding `base` as base.in (None: no
        base.in)."""
        return self.ctx.program(base, self.server.display, launcher, name, cwd)

    def window(self, run):
        """The started program's test window, once it is ready for input."""
        return TestWindow(run, self.screen).wait_open()

    def open(self, base, launcher=None):
        """Starts the program on `base` and waits for its window: (program, window). A launcher
        may ask for more than one try, each in a fresh directory, when its own start can stall."""
        launcher = launcher or Launcher()
        for attempt in range(1, launcher.start_tries + 1):
            run = self.program(base, launcher, name=f"run{attempt}" if attempt > 1 else "run")
            run.start()
            try:
                return run, TestWindow(run, self.screen).wait_open(launcher.start_timeout)
            except TimeoutError:
                if attempt == launcher.start_tries:
                    raise
                print(f"no window after try {attempt}; starting again")
                run.kill()


class Context:
    def __init__(self, exe, probe, artifacts, workdir):
        self.exe = exe
        self.probe = probe
        self.artifacts = artifacts
        self.workdir = workdir
        self._stack = contextlib.ExitStack()
        self._session = None

    def __enter__(self):
        return self

    @property
    def session(self):
        """The scenario's own HOME, runtime folder and session bus, made when first asked for: a
        scenario that runs as another user makes its own there."""
        if self._session is None:
            self._session = self._stack.enter_context(
                OwnSession(os.path.join(self.workdir, f"session-{os.geteuid()}")))
        return self._session

    def __exit__(self, *exc):
        self._stack.close()

    @contextlib.contextmanager
    def x(self, window_manager=False, kiosk=False, screen=SIZE):
        """An X server of the scenario's own. A kiosk's resets whenever its last client leaves, as
        an exam terminal's does, and no tool touches it before the program."""
        with XServer(self.workdir, window_manager, reset=kiosk, screen=screen) as server:
            if not kiosk:
                first_key(server.display)
            yield Session(self, server)

    def program(self, base=None, display=None, launcher=None, name="run", cwd=None):
        run = Program(self.exe, os.path.join(self.workdir, name), display, self.probe, launcher,
                      cwd, self.session.bus_address)
        self._stack.enter_context(run)
        if base is not None:
            run.write("base.in", base)
        return run

    def artifact(self, name):
        os.makedirs(self.artifacts, exist_ok=True)
        return os.path.join(self.artifacts, name)
