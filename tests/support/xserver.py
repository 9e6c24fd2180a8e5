#!/usr/bin/python3
"""A private X server (Xvfb) for a test or a benchmark, with openbox on it when a window frame, or a
window manager that gives a new window the focus, is wanted.

From Python:  with XServer(workdir, window_manager=True) as server: ... server.display ...
From a shell: xserver.py [--window-manager] [--reset] [--screen WxHxD] [--logs DIR] -- COMMAND...
              runs COMMAND with DISPLAY set, stops the server and exits with COMMAND's status.

The server runs with -noreset unless told to reset: a tool or a watcher that is the server's last
client for a moment never makes it reset under the next program that connects. A resetting server
is what an exam kiosk runs, resetting whenever its last client leaves."""

import argparse
import contextlib
import glob
import itertools
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import xlib
from children import die_with_parent, gone, stop
from waiting import wait_for

SCREEN = "1280x1024x24"
START_TIMEOUT = 60

# The command-line form's own exit codes, as env(1) has them: the server did not start, COMMAND
# cannot be run, COMMAND was not found.
SERVER_FAILED, CANNOT_RUN, NOT_FOUND = 125, 126, 127


def read_ready_line(fd, what, timeout=START_TIMEOUT):
    """The line a server writes to `fd` once it is ready for clients (Xvfb's -displayfd,
    dbus-daemon's --print-address)."""
    deadline = time.monotonic() + timeout
    data = b""
    while not data.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            raise RuntimeError(f"{what} did not start within {timeout} s")
        chunk = os.read(fd, 4096)
        if not chunk:
            raise RuntimeError(f"{what} exited before it was ready")
        data += chunk
    return data.decode().strip()


# Where X servers keep a lock file for each display they hold (it names their pid) and a socket.
TMP = "/tmp"
X_SOCKETS = os.path.join(TMP, ".X11-unix")


def lock_pid(path):
    """The pid an X server's lock file /tmp/.X<N>-lock holds, or None for any other file."""
    name = os.path.basename(path)
    if os.path.dirname(path) != TMP or not (name.startswith(".X") and name.endswith("-lock")):
        return None
    try:
        with open(path) as f:
            return int(f.read().replace("\0", " ").split()[0])  # wlroots' ends with a null
    except (OSError, ValueError, IndexError):
        return None


def remove_x_files(pids, timeout=10):
    """Removes the lock files of the X servers among `pids`, once they are gone (killed a moment
    ago, say), and their sockets: a server removes them itself only when it gets to end (Xwayland's
    are its compositor's, under the compositor's pid)."""
    deadline = time.monotonic() + timeout
    for lock in glob.glob(os.path.join(TMP, ".X*-lock")):
        pid = lock_pid(lock)
        if pid not in pids:
            continue
        while not gone(pid) and time.monotonic() < deadline:
            time.sleep(0.05)
        if gone(pid):
            remove_display_files(os.path.basename(lock)[2:-len("-lock")], pid)


def remove_display_files(number, pid):
    """Removes the lock file and the socket of the display `number`, whose server is gone: the lock
    while it still names `pid`, the socket while no server listens on it. Another server may have
    taken the display since, as X servers take over a dead one's."""
    lock = os.path.join(TMP, f".X{number}-lock")
    if lock_pid(lock) == pid:
        with contextlib.suppress(FileNotFoundError):
            os.unlink(lock)
    socket_path = os.path.join(X_SOCKETS, f"X{number}")
    if socket_path not in {path for _, path in unix_sockets()}:
        with contextlib.suppress(FileNotFoundError, PermissionError):  # or another user's
            os.unlink(socket_path)


def unix_sockets():
    """(inode, path) of each Unix socket bound to a path, as the kernel lists them: a socket file
    whose socket has been closed is not among them. Read, not connected to, as a connection would
    start a compositor's Xwayland."""
    with open("/proc/net/unix") as f:
        rows = [line.split() for line in f.readlines()[1:]]
    return [(row[6], row[7]) for row in rows if len(row) > 7]


def listener_pids(display):
    """The processes that hold the socket clients of `display` reach now (the abstract one where it
    is bound, as clients try it first), or an empty set where none can be seen (another user's).
    A display's number is soon another server's once its own has gone: these tell the server."""
    path = os.path.join(X_SOCKETS, "X" + display.lstrip(":").split(".")[0])
    rows = unix_sockets()
    inodes = ({inode for inode, bound in rows if bound == "@" + path} or
              {inode for inode, bound in rows if bound == path})
    holders = set()
    for pid in filter(str.isdigit, os.listdir("/proc")):
        with contextlib.suppress(OSError):
            for fd in os.listdir(f"/proc/{pid}/fd"):
                with contextlib.suppress(OSError):
                    if os.readlink(f"/proc/{pid}/fd/{fd}")[len("socket:["):-1] in inodes:
                        holders.add(int(pid))
    return holders


def free_display_number():
    """A display number no server holds: none has its lock or socket file in /tmp, nor a socket
    of its name bound, as a server in a chroot with a /tmp of its own has (the abstract socket,
    which clients here try first, is the machine's). Taken from a place of its own for each
    process, so that scenarios running side by side do not pick the same."""
    bound = {path for _, path in unix_sockets()}
    start = 200 + os.getpid() % 600
    for number in itertools.chain(range(start, 1000), range(200, start)):
        socket_path = os.path.join(X_SOCKETS, f"X{number}")
        if not ({socket_path, "@" + socket_path} & bound or
                any(os.path.lexists(p) for p in (f"{TMP}/.X{number}-lock", socket_path))):
            return number
    raise RuntimeError("no free display number")


def server_options(screen=SCREEN):
    """Xvfb's options besides its display: one screen of `screen` (WIDTHxHEIGHTxDEPTH), no TCP."""
    return ["-screen", "0", screen, "-nolisten", "tcp"]


class XServer:
    """Xvfb on a display it picks itself, so that servers run side by side; its log (xvfb.log) and
    the window manager's (openbox.log) go to `workdir`, which is also the window manager's home."""

    def __init__(self, workdir, window_manager=False, reset=False, screen=SCREEN):
        self.workdir = workdir
        self.window_manager = window_manager
        self.reset = reset
        self.screen = screen
        self.display = None
        self._xvfb = None
        self._wm = None

    def __enter__(self):
        try:
            self._start_xvfb()
            if self.window_manager:
                self._start_openbox()
        except BaseException:
            self.__exit__()
            raise
        return self

    def __exit__(self, *exc):
        for proc in (self._wm, self._xvfb):
            if proc and proc.poll() is None:
                stop(proc)

    def env(self):
        """What a client of this server needs in its environment."""
        return {"DISPLAY": self.display}

    def kill(self):
        """Ends the server at once, as a crash of the desktop would."""
        self._xvfb.send_signal(signal.SIGKILL)
        self._xvfb.wait()
        remove_display_files(self.display[1:], self._xvfb.pid)

    def kill_window_manager(self):
        """Ends the window manager at once, as a crash would: what it set on the root stays."""
        self._wm.send_signal(signal.SIGKILL)
        self._wm.wait()

    def log(self, name):
        return os.path.join(self.workdir, name)

    def _start_xvfb(self):
        # -displayfd: the server picks a free display and writes its number once it listens.
        read_end, write_end = os.pipe()
        reset = [] if self.reset else ["-noreset"]
        with open(self.log("xvfb.log"), "wb") as log:
            self._xvfb = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), *server_options(self.screen), *reset],
                pass_fds=(write_end,), stdout=log, stderr=log, stdin=subprocess.DEVNULL,
                preexec_fn=die_with_parent)
        os.close(write_end)
        try:
            self.display = ":" + read_ready_line(read_end, "Xvfb")
        except RuntimeError as error:
            raise RuntimeError(f"{error}; see {self.log('xvfb.log')}") from None
        finally:
            os.close(read_end)

    def _start_openbox(self):
        env = dict(os.environ, DISPLAY=self.display, HOME=self.workdir)
        with open(self.log("openbox.log"), "wb") as log:
            self._wm = subprocess.Popen(["openbox", "--sm-disable"], env=env, stdout=log,
                                        stderr=log, stdin=subprocess.DEVNULL,
                                        preexec_fn=die_with_parent)
        wait_for(self._wm_ready, START_TIMEOUT, "openbox to manage the screen")
        # Openbox takes the screen before it is done starting; a window mapped in between is never
        # managed. An answered request shows that its event loop runs.
        self.wm_round_trip()

    def _wm_ready(self):
        if self._wm.poll() is not None:
            raise RuntimeError(f"openbox ended; see {self.log('openbox.log')}")
        return "window id" in self._root_property("_NET_SUPPORTING_WM_CHECK")

    def _root_property(self, name):
        return subprocess.run(["xprop", "-display", self.display, "-root", name],
                              capture_output=True, text=True, timeout=START_TIMEOUT).stdout

    def wm_round_trip(self):
        """Returns once the window manager has handled every request sent to it before."""
        def desktops():
            value = self._root_property("_NET_NUMBER_OF_DESKTOPS").partition("=")[2]
            return int(value) if value.strip() else None
        wanted = 1 if desktops() != 1 else 2

        def answered():
            # Asked again until answered: a request sent while the WM is still starting is lost.
            xlib.ask_wm_for_desktops(self.display, wanted)
            return wait_for(lambda: desktops() == wanted, 1, "", check_only=True)
        wait_for(answered, START_TIMEOUT, "the window manager to answer")


def run_command(command, env):
    """COMMAND's exit status; a signal that ended it comes back as the shell's 128 + N."""
    try:
        child = subprocess.Popen(command, env=env)
    except FileNotFoundError as error:
        print(f"xserver.py: {error}", file=sys.stderr)
        return NOT_FOUND
    except PermissionError as error:
        print(f"xserver.py: {error}", file=sys.stderr)
        return CANNOT_RUN
    # Asked to end, the command ends first, so that the server is stopped after it.
    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(number, lambda received, _: child.send_signal(received))
    code = child.wait()
    return 128 - code if code < 0 else code


def command_parser(prog, description):
    """The parser of a helper's command line: its options, then "--" and COMMAND."""
    return argparse.ArgumentParser(prog=prog, usage="%(prog)s [options] -- COMMAND [ARG...]",
                                   description=description)


def parse_command_line(parser, argv):
    """(options, COMMAND) from `argv`; a usage error when there is no COMMAND."""
    split = argv.index("--") if "--" in argv else len(argv)
    args, command = parser.parse_args(argv[:split]), argv[split + 1:]
    if not command:
        parser.error("no COMMAND after --")
    return args, command


def main(argv):
    parser = command_parser(
        "xserver.py",
        "Runs COMMAND on a private X server (Xvfb) with DISPLAY set, then stops the server; exits "
        "with COMMAND's status (a signal N: 128 + N), or 125 when the server did not start.")
    parser.add_argument("--window-manager", action="store_true",
                        help="run openbox on the server, ready before COMMAND starts")
    parser.add_argument("--reset", action="store_true",
                        help="let the server reset whenever its last client leaves "
                             "(the default is -noreset)")
    parser.add_argument("--screen", default=SCREEN, help=f"WIDTHxHEIGHTxDEPTH (default {SCREEN})")
    parser.add_argument("--logs", metavar="DIR",
                        help="keep xvfb.log and openbox.log in DIR (else they are shown only when "
                             "a server fails to start)")
    args, command = parse_command_line(parser, argv)

    if args.logs:
        os.makedirs(args.logs, exist_ok=True)
    workdir = args.logs or tempfile.mkdtemp(prefix="mctest-xserver-")
    try:
        with XServer(workdir, args.window_manager, args.reset, args.screen) as server:
            return run_command(command, {**os.environ, **server.env()})
    except (RuntimeError, TimeoutError) as error:
        print(f"xserver.py: {error}", file=sys.stderr)
        if not args.logs:
            for name in ("xvfb.log", "openbox.log"):
                if os.path.exists(os.path.join(workdir, name)):
                    with open(os.path.join(workdir, name), errors="replace") as log:
                        sys.stderr.write(f"--- {name}\n{log.read()}")
        return SERVER_FAILED
    finally:
        if not args.logs:
            shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
