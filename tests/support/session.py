#!/usr/bin/python3
"""The session a test or a benchmark owns whole: its own HOME and runtime folder, its own D-Bus
session bus (or an address that cannot start one), an X server of its own when asked (xserver.py),
and an environment with nothing of the caller's desktop in it.

From Python:  with Session(root) as session: ... session.env() ... session.bus_address ...
From a shell: session.py [--no-bus] [--display [--window-manager]] -- COMMAND...
              runs COMMAND in a session of its own and exits with COMMAND's status; fails when
              COMMAND leaves a process running, or a dead server's file in /tmp.

A desktop terminal hands down variables that make a program talk to that desktop. Set one at a
time in the caller's shell, these changed what the program loaded, connected to or showed:
DISPLAY and XAUTHORITY (the display), WAYLAND_DISPLAY, XDG_SESSION_TYPE=wayland and QT_QPA_PLATFORM
(Wayland instead of X), DBUS_SESSION_BUS_ADDRESS and AT_SPI_BUS_ADDRESS (the caller's buses),
XDG_CURRENT_DESKTOP, DESKTOP_SESSION, GNOME_DESKTOP_SESSION_ID and QT_QPA_PLATFORMTHEME (GTK's or
qt6ct's platform theme, and with GTK the accessibility bus), QT_STYLE_OVERRIDE, QT_IM_MODULE (the
IBus plugin), SESSION_MANAGER (a connection to the session manager), XCURSOR_THEME, LANG, LC_ALL,
LC_MESSAGES and LANGUAGE (the locale, and GTK's translations), QT_LINUX_ACCESSIBILITY_ALWAYS_ON, and
under GTK's theme NO_AT_BRIDGE and GDK_BACKEND. Others named the same things with no effect seen
here (XMODIFIERS, GTK_MODULES, GTK_IM_MODULE, GTK_THEME, QT_ACCESSIBILITY, QT_SCALE_FACTOR,
XDG_CONFIG_HOME, XDG_DATA_DIRS, IBUS_ADDRESS, DBUS_SESSION_BUS_PID, GSETTINGS_BACKEND); their
families go whole, as the next desktop's may act on them. None reaches the program, the
compositors or the accessibility tests from here, unless a test sets it on purpose."""

import contextlib
import ctypes
import glob
import os
import select
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import time
import unittest

from children import die_with_parent, gone
from xserver import (SERVER_FAILED, TMP, X_SOCKETS, XServer, command_parser, lock_pid,
                     parse_command_line, read_ready_line, run_command, unix_sockets)

# libdbus fails at once on this address: no bus, and nothing started to provide one (dbus-x11's
# autolaunch would start a bus daemon that outlives the program and stays on the X server).
NO_BUS = "unix:path=/nonexistent"

_DROPPED = {
    "DISPLAY", "XAUTHORITY", "SESSION_MANAGER", "DESKTOP_SESSION", "GNOME_DESKTOP_SESSION_ID",
    "KDE_FULL_SESSION", "KDE_SESSION_VERSION", "XMODIFIERS", "NO_AT_BRIDGE", "GSETTINGS_BACKEND",
    "LANG", "LANGUAGE", "FONTCONFIG_FILE", "FONTCONFIG_PATH", "LD_PRELOAD",
}
_DROPPED_PREFIXES = (
    "QT_", "LC_", "GTK", "GDK_", "DBUS_", "AT_SPI_", "WAYLAND_", "XDG_", "IBUS_", "CLUTTER_",
    "SDL_IM", "XCURSOR_",
)
# The locale a session starts with; a scenario about locales sets its own.
LOCALE = {"LANG": "C.UTF-8"}
START_TIMEOUT = 60
# Where runtime folders go: a socket's address holds at most 107 bytes and a null, and the longest
# socket path in a runtime folder (mctest-xdg-XXXXXXXX/at-spi/bus_NNNN, say) must fit.
_RUNTIME_PARENT_MAX = 60


def runtime_folder():
    """A new folder of this user's alone for a session's XDG_RUNTIME_DIR, the caller to remove it.
    It lies in TMPDIR where this user may write there and the path is short enough for the
    sockets in it, else in /tmp: libpam-tmpdir's /tmp/user/UID serves, a deeper TMPDIR or one
    only root may write (for a scenario's unprivileged part) does not."""
    parent = tempfile.gettempdir()
    if len(parent) > _RUNTIME_PARENT_MAX or not os.access(parent, os.W_OK | os.X_OK):
        parent = "/tmp"
    return tempfile.mkdtemp(prefix="mctest-xdg-", dir=parent)


def scrubbed(environ=None):
    """`environ` (os.environ by default) without what names the caller's desktop, in the C.UTF-8
    locale."""
    environ = os.environ if environ is None else environ
    kept = {k: v for k, v in environ.items()
            if k not in _DROPPED and not k.startswith(_DROPPED_PREFIXES)}
    return {**kept, **LOCALE}


def scrub_process_environment():
    """Scrubs this process's own environment, so that whatever it starts from here inherits none
    of the caller's desktop."""
    clean = scrubbed()
    os.environ.clear()
    os.environ.update(clean)


class Session:
    """HOME under `root`, XDG_RUNTIME_DIR in a runtime_folder() (the sockets in it, the bus's and a
    compositor's, must fit a socket address's 108 bytes however deep `root` lies), and a bus daemon
    of its own there unless `bus` is false (then NO_BUS). The bus daemon leads a process group
    that ends with the session, taking what it started for the session (the accessibility bus and
    registry) with it. It hands the services it starts `display` alone: the accessibility bus
    launcher publishes its address on that display and stays its client, and the registry types
    through it."""

    def __init__(self, root, bus=True, display=None):
        self.root = root
        self.home = os.path.join(root, "home")
        self.runtime = None  # made on entering
        self.want_bus = bus
        self.display = display
        self.bus_address = NO_BUS
        self._daemon = None

    @property
    def environment(self):
        """What a program of this session needs on top of a scrubbed environment."""
        return {"HOME": self.home, "XDG_RUNTIME_DIR": self.runtime,
                "DBUS_SESSION_BUS_ADDRESS": self.bus_address}

    def env(self, **extra):
        """A scrubbed copy of os.environ with this session's variables and `extra`."""
        return {**scrubbed(), **self.environment, **extra}

    def __enter__(self):
        os.makedirs(self.home, mode=0o700, exist_ok=True)
        self.runtime = runtime_folder()
        if self.want_bus:
            try:
                self._start_bus()
            except BaseException:
                self.__exit__()
                raise
        return self

    def _start_bus(self):
        read_end, write_end = os.pipe()
        with open(os.path.join(self.root, "dbus.log"), "wb") as log:
            self._daemon = subprocess.Popen(
                ["dbus-daemon", "--session", "--nofork", f"--print-address={write_end}",
                 f"--address=unix:path={os.path.join(self.runtime, 'bus')}"],
                env=self.env(**({"DISPLAY": self.display} if self.display else {})),
                pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=log,
                stderr=log, start_new_session=True, preexec_fn=die_with_parent)
        os.close(write_end)
        try:
            self.bus_address = read_ready_line(read_end, "the session bus", START_TIMEOUT)
        finally:
            os.close(read_end)

    def __exit__(self, *exc):
        if self._daemon:
            end_group(self._daemon)
        self.bus_address = NO_BUS
        if self.runtime:
            shutil.rmtree(self.runtime, ignore_errors=True)


def end_group(process, timeout=30):
    """Ends `process` and the process group it leads: SIGTERM, then SIGKILL after `timeout` s."""
    for sig in (signal.SIGTERM, signal.SIGKILL):
        with contextlib.suppress(ProcessLookupError):
            os.killpg(process.pid, sig)
        try:
            process.wait(timeout)
            return
        except subprocess.TimeoutExpired:
            pass


# --- What a run leaves behind ------------------------------------------------------------------
_PR_SET_CHILD_SUBREAPER = 36
_libc = ctypes.CDLL(None, use_errno=True)


_subreaper = None


def become_subreaper():
    """Makes this process the one that orphans below it are handed to, so that a daemon that
    detaches from what started it is still found among this process's descendants."""
    global _subreaper
    if _libc.prctl(_PR_SET_CHILD_SUBREAPER, 1) != 0:
        raise OSError(ctypes.get_errno(), "prctl(PR_SET_CHILD_SUBREAPER)")
    _subreaper = os.getpid()


def _children(pid):
    found = []
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/children") as f:
                found += [int(c) for c in f.read().split()]
    except OSError:
        pass  # gone meanwhile
    return found


def descendants(pid=None):
    """Every live process below `pid` (this one by default)."""
    found, todo = [], _children(pid or os.getpid())
    while todo:
        child = todo.pop()
        found.append(child)
        todo += _children(child)
    return found


def run_processes():
    """Every live process of this run: those below the subreaper it started with (this process
    or, in a child that dropped root, its parent), orphans among them."""
    return descendants(_subreaper)


def _reap_orphans():
    """Collects the exit status of orphans handed to this process, which are otherwise zombies."""
    with contextlib.suppress(ChildProcessError):
        while os.waitpid(-1, os.WNOHANG)[0]:
            pass


def describe(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            words = f.read().rstrip(b"\0").split(b"\0")
        return f"{pid} ({b' '.join(words).decode(errors='replace')[:200]})"
    except OSError:
        return f"{pid} (gone)"


def left_behind(grace=10):
    """The processes still running below this one once `grace` seconds have given them time to
    end, each described, after they have been killed. Call it once whatever the run started should
    be over; this process must be a subreaper for orphans to count."""
    deadline = time.monotonic() + grace
    while True:
        _reap_orphans()
        left = [p for p in descendants() if not gone(p)]
        if not left or time.monotonic() > deadline:
            break
        time.sleep(0.1)
    described = [describe(p) for p in left]
    for pid in left:
        with contextlib.suppress(ProcessLookupError):
            os.kill(pid, signal.SIGKILL)
    time.sleep(0.1 if left else 0)
    _reap_orphans()
    return described


def leftover_message(left):
    return "left running: " + "; ".join(left)


def unittest_main():
    """unittest.main for the test script being run, as a subreaper: what its tests started is
    found below this process afterwards, detached or not, and anything left fails the run, named."""
    become_subreaper()
    passed = unittest.main(module="__main__", verbosity=2, exit=False).result.wasSuccessful()
    left = left_behind()
    if left:
        print(leftover_message(left), file=sys.stderr)
    sys.exit(0 if passed and not left else 1)


# --- What a run leaves in /tmp ------------------------------------------------------------------
# What servers killed leave there: X servers' lock files and sockets, D-Bus daemons' sockets
# (unix:tmpdir=/tmp). Another run's servers leave theirs in the same /tmp at the same time, so
# what is left counts only where it was of a process below this one.
_WATCH_INTERVAL = 0.2


def _dead(path):
    """Whether `path` is what a server left when it was killed: the lock file of an X server that
    is gone, or a socket nobody listens on."""
    pid = lock_pid(path)
    if pid is not None:
        return gone(pid)
    try:
        return stat.S_ISSOCK(os.lstat(path).st_mode) and path not in {
            bound for _, bound in unix_sockets()}
    except OSError:
        return False


def sockets_in_tmp(pids):
    """(path, file_identity) of each Unix socket in /tmp that the processes `pids` hold (a D-Bus
    daemon's, say), to be removed once they are killed, which they cannot remove themselves."""
    inodes = set()
    for pid in pids:
        with contextlib.suppress(OSError):
            for fd in os.listdir(f"/proc/{pid}/fd"):
                with contextlib.suppress(OSError):
                    link = os.readlink(f"/proc/{pid}/fd/{fd}")
                    if link.startswith("socket:["):
                        inodes.add(link[len("socket:["):-1])
    return {(path, file_identity(path)) for inode, path in unix_sockets()
            if inode in inodes and path.startswith(TMP + "/")}


def file_identity(path):
    """What tells the file at `path` from one made there later under the same name, as by a server
    of another run that took the same display number since: device, inode and change time."""
    try:
        found = os.lstat(path)
    except OSError:
        return None
    return found.st_dev, found.st_ino, found.st_ctime_ns


def still_there(held):
    """The paths of `held` (as sockets_in_tmp gives them) whose file is still the one seen held."""
    return {path for path, identity in held if identity and file_identity(path) == identity}


def remove_dead(paths):
    """Removes those of `paths` that are what a server killed left (see _dead)."""
    for path in paths:
        if _dead(path):
            with contextlib.suppress(FileNotFoundError, PermissionError):  # or another user's
                os.unlink(path)


class TmpWatch:
    """Notes, while a run goes on, the processes below this one, the sockets they hold in /tmp and
    the X servers' lock files that name one of them while it runs; `stop()` ends the watch, before
    what is left running is looked for, and `left()` then names (and removes) what of theirs is
    left there. A lock counts only if it was seen naming a live process of this run: pids are
    soon reused, and a lock left by another run's server may name a pid that was once this run's.
    It watches from a process of its own: a thread here would make every fork's preexec_fn
    unsafe."""

    def __init__(self):
        self._locks, self._sockets = set(), set()
        code = (f"import sys; sys.path.insert(0, {os.path.dirname(os.path.abspath(__file__))!r}); "
                f"import session; session._watch({os.getpid()})")
        self._watcher = subprocess.Popen([sys.executable, "-c", code], stdin=subprocess.PIPE,
                                         stdout=subprocess.PIPE, text=True,
                                         preexec_fn=die_with_parent)

    def stop(self):
        seen, _ = self._watcher.communicate("")
        for line in seen.splitlines():
            kind, _, value = line.partition(" ")
            if kind == "lock":
                pid, _, path = value.partition(" ")
                self._locks.add((path, int(pid)))
            else:
                *identity, path = value.split(" ", 3)
                self._sockets.add((path, tuple(map(int, identity))))

    def left(self):
        """What processes that ran below this one left in /tmp, once they are gone; removed."""
        left = {path for path, pid in self._locks if lock_pid(path) == pid and gone(pid)}
        left |= {os.path.join(X_SOCKETS, "X" + os.path.basename(lock)[2:-len("-lock")])
                 for lock in left}
        left = {path for path in left | still_there(self._sockets)
                if os.path.lexists(path) and _dead(path)}
        remove_dead(left)
        return sorted(left)


def _locks_of(pids):
    """(path, pid) of each X server's lock file in /tmp that names one of `pids`."""
    named = ((lock, lock_pid(lock)) for lock in glob.glob(os.path.join(TMP, ".X*-lock")))
    return {(lock, pid) for lock, pid in named if pid in pids}


_IN_NONBLOCK, _IN_CLOEXEC = 0o4000, 0o2000000
_IN_MOVED_TO, _IN_CREATE = 0x80, 0x100


def _new_files_in_tmp():
    """A descriptor that becomes readable whenever a file is made in /tmp (inotify's), or None
    where inotify cannot watch it."""
    fd = _libc.inotify_init1(_IN_NONBLOCK | _IN_CLOEXEC)
    if fd < 0:
        return None
    if _libc.inotify_add_watch(fd, TMP.encode(), _IN_CREATE | _IN_MOVED_TO) < 0:
        os.close(fd)
        return None
    return fd


def _lock_made(fd):
    """Whether, among the files made in /tmp since the last call, is an X server's lock."""
    found = False
    with contextlib.suppress(BlockingIOError):
        while data := os.read(fd, 65536):
            at = 0
            while at < len(data):
                size = struct.unpack_from("iIII", data, at)[3]
                name = data[at + 16:at + 16 + size].rstrip(b"\0")
                found |= name.startswith(b".X") and name.endswith(b"-lock")
                at += 16 + size
    return found


def _watch(pid):
    """The watcher's loop: notes what runs below `pid` until its standard input ends. The locks
    are looked at as soon as one is made in /tmp, too: a server that is killed soon after its
    start may live less than a look's interval, and its lock must be seen while it runs."""
    locks, sockets = set(), set()
    made = _new_files_in_tmp()
    watched = [sys.stdin] + ([made] if made is not None else [])
    next_look = 0
    while True:
        ready = select.select(watched, [], [], max(0, next_look - time.monotonic()))[0]
        if sys.stdin in ready:
            break
        lock_made = made in ready and _lock_made(made)
        if not lock_made and time.monotonic() < next_look:
            continue
        below = {p for p in descendants(pid) if p != os.getpid()}
        locks.update(_locks_of({p for p in below if not gone(p)}))
        if time.monotonic() >= next_look:
            sockets.update(sockets_in_tmp(below))
            next_look = time.monotonic() + _WATCH_INTERVAL
    print("\n".join([*(f"lock {p} {path}" for path, p in locks),
                     *(f"socket {' '.join(map(str, identity))} {path}"
                       for path, identity in sockets if identity)]))


# --- The command-line form ----------------------------------------------------------------------
def main(argv):
    parser = command_parser(
        "session.py",
        "Runs COMMAND in a session of its own (HOME, runtime folder, session bus, none of the "
        "caller's desktop variables) and exits with its status (a signal N: 128 + N); 125 when the "
        "session did not start or COMMAND left a process.")
    parser.add_argument("--no-bus", action="store_true",
                        help=f"give COMMAND the bus address {NO_BUS}, which starts no bus")
    parser.add_argument("--display", action="store_true", help="an X server of its own (Xvfb)")
    parser.add_argument("--window-manager", action="store_true", help="openbox on that server")
    args, command = parse_command_line(parser, argv)
    become_subreaper()
    scrub_process_environment()
    watch = TmpWatch()
    root = tempfile.mkdtemp(prefix="mctest-session-")
    try:
        with contextlib.ExitStack() as stack:
            session = stack.enter_context(Session(root, bus=not args.no_bus))
            extra = {}
            if args.display or args.window_manager:
                server = stack.enter_context(XServer(root, window_manager=args.window_manager))
                extra = server.env()
            code = run_command(command, session.env(**extra))
    except (RuntimeError, TimeoutError) as error:
        print(f"session.py: {error}", file=sys.stderr)
        code = SERVER_FAILED
    finally:
        shutil.rmtree(root, ignore_errors=True)
    watch.stop()
    left = left_behind()
    if left:
        print(f"session.py: {leftover_message(left)}", file=sys.stderr)
    in_tmp = watch.left()
    if in_tmp:
        print(f"session.py: left in {TMP}: {', '.join(in_tmp)}", file=sys.stderr)
    return (code or SERVER_FAILED) if left or in_tmp else code


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
