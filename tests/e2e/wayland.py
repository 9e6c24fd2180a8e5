"""The Wayland side of a scenario: a private session (a D-Bus session bus, on which the
accessibility bus starts on demand, and a headless compositor) run as an unprivileged user, since
cage refuses to run as root. Two compositors: cage, the kiosk compositor, which runs the program as
its one client the way `cage -- mctest` does; and weston's desktop shell, a desktop session."""

import contextlib
import functools
import glob
import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import traceback

from children import die_with_parent
from program import Launcher, Program, built_with_asan
from registry import SKIPPED, Context, Skip
from session import end_group
from waiting import wait_for
from xserver import remove_x_files

UNPRIVILEGED = 65534  # nobody: cage will not run as root
START_TIMEOUT = 60

# wlroots' headless backend with its software renderer; no input devices to look for.
_CAGE_ENV = {"WLR_BACKENDS": "headless", "WLR_RENDERER": "pixman", "WLR_LIBINPUT_NO_DEVICES": "1"}


def unprivileged(fn):
    """Runs the scenario fn(ctx) as the unprivileged user when it is started as root: in a child
    process that drops root, with copies of the program, the probe and the sanitizers'
    suppression files in the scenario's directory (the clone may lie in a folder closed to that
    user). What it leaves for folders it may not write, the artifacts and the sanitizers' reports,
    goes to folders of its own first, and the parent then moves those files to their real places.
    Where the scenario's directory is closed to that user, the part runs in a directory of its own
    in /tmp, moved into the scenario's afterwards. Not started as root, fn runs as it is."""
    def run(ctx):
        if os.geteuid() != 0:
            return fn(ctx)
        workdir = ctx.workdir
        if _closed_ancestor(workdir):
            # A TMPDIR closed to others (libpam-tmpdir's /tmp/user/0): the part runs in /tmp, and
            # its files join the scenario's afterwards.
            workdir = tempfile.mkdtemp(prefix="mctest-e2e-unprivileged-", dir="/tmp")
        bin_dir, artifacts, reports = (os.path.join(workdir, d)
                                       for d in ("bin", "artifacts", "sanitizer-reports"))
        for d in (bin_dir, artifacts, reports):
            os.makedirs(d)
        copies = [shutil.copy(built, bin_dir) for built in (ctx.exe, ctx.probe)]
        moved_back = {artifacts: ctx.artifact}
        diverted = {}
        for variable, key, path in _sanitizer_paths():
            if key == "log_path":
                moved_back[reports] = functools.partial(os.path.join, os.path.dirname(path))
                place = os.path.join(reports, os.path.basename(path))
            else:
                place = shutil.copy(path, os.path.join(bin_dir, f"{variable}.{key}"))
                os.chown(place, UNPRIVILEGED, UNPRIVILEGED)
            diverted[variable] = diverted.get(variable, os.environ[variable]).replace(
                f"{key}={path}", f"{key}={place}")
        for path in (workdir, bin_dir, artifacts, reports, *copies):
            os.chown(path, UNPRIVILEGED, UNPRIVILEGED)
        sys.stdout.flush()
        pid = os.fork()
        if pid == 0:
            os.environ.update(diverted)
            os._exit(_run_as_unprivileged(fn, copies, artifacts, workdir))
        code = os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1])
        for folder, destination in moved_back.items():
            for name in os.listdir(folder):
                shutil.move(os.path.join(folder, name), destination(name))
        if workdir != ctx.workdir:
            shutil.move(workdir, os.path.join(ctx.workdir, "unprivileged"))
        if code == SKIPPED:
            raise Skip("the unprivileged part was skipped (above)")
        if code != 0:
            raise AssertionError(f"the unprivileged part failed with {code} (its trace is above)")
    return run


def _closed_ancestor(path):
    """The first folder above `path` that others may not enter, or None."""
    parent = os.path.dirname(os.path.abspath(path))
    while True:
        if not os.stat(parent).st_mode & stat.S_IXOTH:
            return parent
        if parent == os.path.dirname(parent):
            return None
        parent = os.path.dirname(parent)


def _sanitizer_paths():
    """(variable, option, path) of each file a sanitizer is told to write its reports to
    (log_path) or to read (suppressions)."""
    for variable in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
        for option in os.environ.get(variable, "").split(":"):
            key, _, path = option.partition("=")
            if key in ("log_path", "suppressions") and path:
                yield variable, key, path


def _run_as_unprivileged(fn, copies, artifacts, workdir):
    try:
        os.setgroups([])
        os.setgid(UNPRIVILEGED)
        os.setuid(UNPRIVILEGED)
        os.chdir(workdir)  # the runner's own folder, in the build tree, may be closed to it
        with Context(*copies, artifacts, workdir) as ctx:
            fn(ctx)
        return 0
    except Skip as why:
        print(f"skipped: {why}")
        return SKIPPED
    except BaseException:
        traceback.print_exc()
        return 1
    finally:
        sys.stdout.flush()
        sys.stderr.flush()


class Session:
    """The scenario's own session (its bus and runtime folder) as the compositor and its clients
    share it. `environment` is what a client of the session needs."""

    def __init__(self, ctx):
        own = ctx.session
        self.runtime = own.runtime
        self.logs = own.root
        self.home = own.home  # the servers' own, not the program's
        self._stack = contextlib.ExitStack()
        self.environment = {"XDG_RUNTIME_DIR": self.runtime,
                            "DBUS_SESSION_BUS_ADDRESS": own.bus_address,
                            # Qt exposes its widgets to a bus without a screen reader on it, too.
                            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"}
        if built_with_asan(ctx.exe):
            # Qt loads Mesa's EGL though the window draws into shared memory; without a GPU that
            # is the software driver, which leaks at exit once Mesa has unloaded it, where
            # LeakSanitizer cannot name it. Given no client buffer plugin, Qt loads no EGL.
            self.environment["QT_WAYLAND_CLIENT_BUFFER_INTEGRATION"] = "none"

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self._stack.close()

    def spawn(self, name, argv):
        """Starts a server of the session, in a process group of its own so that whatever it
        starts ends with it; its output goes to <name>.log in the session's folder."""
        log = open(os.path.join(self.logs, f"{name}.log"), "wb")
        self._stack.enter_context(log)
        process = subprocess.Popen(argv, env={**os.environ, "HOME": self.home, **self.environment},
                                   stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                   start_new_session=True, preexec_fn=die_with_parent)
        self._stack.callback(remove_x_files, {process.pid})  # weston's Xwayland's, once ended
        self._stack.callback(end_group, process)
        return process

    def wait_display(self, name="wayland-[0-9]*"):
        """The name of the compositor's socket (wlroots picks the first free wayland-N), once it
        is there."""
        def listening():
            sockets = [s for s in glob.glob(os.path.join(self.runtime, name))
                       if not s.endswith(".lock")]
            return os.path.basename(sockets[0]) if sockets else None
        return wait_for(listening, START_TIMEOUT, "the compositor's socket")


class Kiosk(Launcher):
    """A launcher: the program as cage's one client on a headless output, as `cage -- mctest`
    starts it. Cage itself always exits with 0, so a shell between the two keeps the program's exit
    status in a file; the program is cage's grandchild."""

    def __init__(self, session, status, options):
        self.session = session
        self.status = status
        self.options = list(options)

    def command(self, argv, env, program_env):
        client = [f"{k}={v}" for k, v in {**self.session.environment, **program_env}.items()]
        keep_status = ["sh", "-c", '"$@"; echo $? > "$0"', self.status, "env", *client, *argv]
        return (["cage", *_cage_turn(), *self.options, "--", *keep_status],
                {**env, **_CAGE_ENV, **self.session.environment})


@functools.cache
def _cage_turn():
    """The options that keep cage 0.1 from handing the full-screen window's own buffer to the
    headless output, which refuses it frame after frame ("Basic output test failed") and keeps a
    stale picture: -r -r turns the output upside down (grim turns its pictures back). Later cages
    have no -r, and no such fault: their help tells which one is installed."""
    shown = subprocess.run(["cage", "-h"], capture_output=True, text=True, timeout=60)
    rotates = any(line.split()[:1] == ["-r"] for line in (shown.stdout + shown.stderr).splitlines())
    return ["-r", "-r"] if rotates else []


class KioskProgram(Program):
    """The program started by its Kiosk launcher: its pid and its own exit code, not cage's."""

    @property
    def compositor_pid(self):
        return self._proc.pid

    @property
    def pid(self):
        def grandchild():
            shell = _children(self._proc.pid)
            program = _children(shell[0]) if shell else []
            return program[0] if program else None
        return wait_for(grandchild, START_TIMEOUT, "the program under cage")

    def wait(self, timeout=60):
        super().wait(timeout)
        # The shell may outlive cage by a moment, when cage was the one to end.
        code = int(wait_for(lambda: _whole_line(self.launcher.status), timeout,
                            "the program's exit status"))
        self.returncode = 128 - code if code > 128 else code  # the shell's 128 + N: signal N
        return self.returncode


def _children(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            return [int(c) for c in f.read().split()]
    except FileNotFoundError:
        return []


def _whole_line(path):
    """The file's line once it is written whole, else None."""
    try:
        with open(path) as f:
            text = f.read()
    except FileNotFoundError:
        return None
    return text if text.endswith("\n") else None


class Cage:
    """A kiosk session: cage, given `options`, on a headless output with the program as its
    client."""

    def __init__(self, ctx, base, options=()):
        self.ctx = ctx
        self.session = Session(ctx)
        launcher = Kiosk(self.session, os.path.join(ctx.workdir, "status"), options)
        self.run = KioskProgram(ctx.exe, os.path.join(ctx.workdir, "run"), probe=ctx.probe,
                                launcher=launcher)
        self.run.write("base.in", base)
        self.display = None

    def __enter__(self):
        with contextlib.ExitStack() as stack:
            stack.enter_context(self.session)
            stack.enter_context(self.run)
            self.run.start()
            self.display = self.session.wait_display()
            self._stack = stack.pop_all()
        return self

    def __exit__(self, *exc):
        self._stack.close()

    def kill_compositor(self):
        """Ends cage at once, as a crash would; the program is left to find its display gone."""
        os.kill(self.run.compositor_pid, signal.SIGKILL)

    def terminate_compositor(self):
        """Asks cage to end, as stopping its service does."""
        os.kill(self.run.compositor_pid, signal.SIGTERM)

    def screenshot(self, name):
        """The output as grim captures it, kept as the artifact `name`."""
        path = self.ctx.artifact(name)
        subprocess.run(["grim", path], check=True, timeout=60, capture_output=True,
                       env={**os.environ, **self.session.environment,
                            "WAYLAND_DISPLAY": self.display})
        print(f"screenshot: {path}")


class WaylandClient(Launcher):
    """A launcher: the program as a client of a running compositor."""

    def __init__(self, session, display):
        self.session = session
        self.display = display

    def command(self, argv, env, program_env):
        return argv, {**env, **self.session.environment, "WAYLAND_DISPLAY": self.display,
                      **program_env}


class Desktop:
    """A desktop session: weston's desktop shell on a headless output, and the program started in
    it as a person starts it from the shell."""

    SOCKET = "wayland-mctest"

    def __init__(self, ctx, base):
        self.ctx = ctx
        self.session = Session(ctx)
        self.base = base
        self.run = None

    def __enter__(self):
        with contextlib.ExitStack() as stack:
            stack.enter_context(self.session)
            # No fading in, so that a screenshot shows the window as it is.
            config = os.path.join(self.ctx.workdir, "weston.ini")
            with open(config, "w") as f:
                f.write("[shell]\nstartup-animation=none\nanimation=none\n")
            # --debug lets weston-screenshooter take its pictures.
            self.session.spawn("weston", ["weston", "--backend=headless-backend.so",
                                          "--use-pixman", "--width=1280", "--height=720",
                                          "--shell=desktop-shell.so", f"--socket={self.SOCKET}",
                                          f"--config={config}", "--idle-time=0", "--debug"])
            self.session.wait_display(self.SOCKET)
            self.run = stack.enter_context(Program(
                self.ctx.exe, os.path.join(self.ctx.workdir, "run"), probe=self.ctx.probe,
                launcher=WaylandClient(self.session, self.SOCKET)))
            self.run.write("base.in", self.base)
            self.run.start()
            self._stack = stack.pop_all()
        return self

    def __exit__(self, *exc):
        self._stack.close()

    def screenshot(self, name):
        """The desktop as weston-screenshooter captures it (into a file of its own naming, in its
        current folder), kept as the artifact `name`."""
        shots = os.path.join(self.ctx.workdir, "screenshooter")
        os.makedirs(shots)
        subprocess.run(["weston-screenshooter"], cwd=shots, check=True, timeout=60,
                       capture_output=True, env={**os.environ, **self.session.environment,
                                                 "WAYLAND_DISPLAY": self.SOCKET})
        (shot,) = os.listdir(shots)
        path = self.ctx.artifact(name)
        shutil.move(os.path.join(shots, shot), path)
        print(f"screenshot: {path}")
