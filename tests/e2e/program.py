"""One run of the built program in its own directory, with what it leaves behind: the exit code,
stderr, results.txt and, through the preloaded probe, what its windows show."""

import contextlib
import json
import os
import shutil
import signal
import subprocess

from children import die_with_parent
from session import (NO_BUS, descendants, remove_dead, runtime_folder, scrubbed, sockets_in_tmp,
                     still_there)
from waiting import wait_for
from xserver import remove_x_files


def built_with_asan(exe):
    """Whether the program file carries AddressSanitizer's runtime."""
    with open(exe, "rb") as f:
        return b"__asan_init" in f.read()


def with_asan_option(env, option):
    """`env`'s ASAN_OPTIONS with `option` added after what it holds already."""
    return ":".join(filter(None, [env.get("ASAN_OPTIONS"), option]))


class Launcher:
    """How a run is started: this one starts the program as it is. Each other launcher derives
    from it and sets what differs from these defaults."""

    # Whether the program runs as the launcher's child (strace, xinit), so its pid is looked up.
    forks: bool = False
    # Starts, each in a fresh directory, before a scenario gives up on the window: more than one
    # for a launcher whose own start can stall.
    start_tries: int = 1
    # Seconds one start has to show the test window.
    start_timeout: float = 60

    def command(self, argv, env, program_env):
        """The command line and environment that start `argv`; `program_env` is for the program
        alone, not for a launcher in front of it."""
        return argv, {**env, **program_env}


class Program:
    """`bus` is the session bus the program is given; by default none, and nothing starts one."""

    def __init__(self, exe, workdir, display=None, probe=None, launcher=None, cwd=None,
                 bus=NO_BUS):
        self.exe = exe
        self.workdir = workdir
        self.cwd = cwd or os.path.join(workdir, "cwd")
        self.display = display
        self.probe = probe
        self.launcher = launcher or Launcher()
        self.bus = bus
        self.env = {"LANG": "C.UTF-8"}  # the locale picks the code page of non-UTF-8 lines
        self.args = []  # the program's arguments
        self.returncode = None
        self._proc = None
        self._runtime = None
        self._killed = set()  # what kill() ended below the run
        self._sockets = set()  # and the sockets in /tmp those held
        os.makedirs(self.workdir, exist_ok=True)
        os.makedirs(self.cwd, exist_ok=True)

    # --- the files around the run -------------------------------------------------------------
    def path(self, name):
        return os.path.join(self.cwd, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)

    def results(self):
        """The bytes of results.txt, or None when there is none."""
        try:
            with open(self.path("results.txt"), "rb") as f:
                return f.read()
        except FileNotFoundError:
            return None

    def stderr(self):
        return self._output("stderr.txt")

    def stdout(self):
        return self._output("stdout.txt")

    def _output(self, name):
        with open(os.path.join(self.workdir, name), "rb") as f:
            return f.read().decode("utf-8", "replace")

    # --- the process ------------------------------------------------------------------------
    def start(self):
        home = os.path.join(self.workdir, "home")
        os.makedirs(home, mode=0o700, exist_ok=True)
        # Not in the workdir, whose path may be too long for the sockets Qt looks for there.
        self._runtime = self._runtime or runtime_folder()
        env = scrubbed()
        env.update(HOME=home, XDG_RUNTIME_DIR=self._runtime, DBUS_SESSION_BUS_ADDRESS=self.bus,
                   **self.env)
        if self.display:
            env["DISPLAY"] = self.display
        program_env = {}
        if self.probe:
            program_env = {"LD_PRELOAD": self.probe, "MCTEST_E2E_PROBE": self._probe_file()}
            # A sanitizer's runtime wants to be loaded first; the preload comes before it.
            env["ASAN_OPTIONS"] = with_asan_option(env, "verify_asan_link_order=0")
        argv, env = self.launcher.command([self.exe, *self.args], env, program_env)
        with open(os.path.join(self.workdir, "stdout.txt"), "wb") as out, \
                open(os.path.join(self.workdir, "stderr.txt"), "wb") as err:
            self._proc = subprocess.Popen(argv, cwd=self.cwd, env=env, stdin=subprocess.DEVNULL,
                                          stdout=out, stderr=err, start_new_session=True,
                                          preexec_fn=die_with_parent)
        return self

    @property
    def pid(self):
        """The program's own pid, also when a launcher (strace) runs it as its child."""
        if not self.launcher.forks:
            return self._proc.pid
        return wait_for(self._child_pid, 30, "the launched program")

    def _child_pid(self):
        """The launcher's child that runs the program file (xinit also has the X server)."""
        with open(f"/proc/{self._proc.pid}/task/{self._proc.pid}/children") as f:
            children = f.read().split()
        for child in children:
            try:
                if os.path.realpath(f"/proc/{child}/exe") == os.path.realpath(self.exe):
                    return int(child)
            except OSError:
                pass  # gone meanwhile
        return None

    def alive(self):
        return self._proc.poll() is None

    def ensure_alive(self):
        """For waits that make no sense once the program has gone."""
        if not self.alive():
            raise AssertionError(f"the program ended early with {self._proc.returncode}; "
                                 f"stderr: {self.stderr()!r}")

    def send(self, sig):
        os.kill(self.pid, sig)

    def wait(self, timeout=60):
        """The exit code; a negative one names the signal that killed the program."""
        try:
            self.returncode = self._proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            raise AssertionError(f"the program did not end within {timeout} s")
        return self.returncode

    def kill(self):
        """Ends the run and everything it started: a launcher (xinit) may have put its own
        children in process groups of their own."""
        if self._proc and self._proc.poll() is None:
            below = descendants(self._proc.pid)
            self._killed.update(below)
            self._sockets.update(sockets_in_tmp([self._proc.pid, *below]))
            os.killpg(self._proc.pid, signal.SIGKILL)
            for pid in below:
                with contextlib.suppress(ProcessLookupError):
                    os.kill(pid, signal.SIGKILL)
            self._proc.wait()

    # --- what the probe saw -----------------------------------------------------------------
    def _probe_file(self):
        return os.path.join(self.workdir, "probe.json")

    def state(self):
        """The windows on show, as the probe last wrote them, or None before the first."""
        try:
            with open(self._probe_file(), "rb") as f:
                return json.loads(f.read())
        except FileNotFoundError:
            return None

    def windows_shown(self):
        """Titles of every window the program ever showed, in order."""
        try:
            with open(self._probe_file() + ".log", encoding="utf-8") as f:
                return [line.rstrip("\n").split("\t", 2)[2] for line in f
                        if line.startswith("show")]
        except FileNotFoundError:
            return []

    def wait_state(self, condition, what, timeout=60):
        """Polls the probe's state until condition(state) is true; returns that state."""
        def check():
            self.ensure_alive()
            state = self.state()
            return state if state and condition(state) else None
        return wait_for(check, timeout, what)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        try:
            self.kill()
            if self._proc:
                remove_x_files({self._proc.pid, *self._killed})  # servers of a launcher's (xinit)
            remove_dead(still_there(self._sockets))
        finally:
            if self._runtime:
                shutil.rmtree(self._runtime, ignore_errors=True)
