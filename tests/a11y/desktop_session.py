"""A private desktop for one test: its own X server (Xvfb) with a window manager (openbox) that
gives a new window the keyboard focus, its own D-Bus session bus, on which the accessibility bus and
its registry start on demand, and its own home and runtime folders.

From a shell: desktop_session.py -- COMMAND ARGS... runs COMMAND on such a desktop, with
accessibility turned on as a screen reader turns it on, and exits with COMMAND's status."""

import os
import shutil
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from xserver import XServer, read_ready_line  # noqa: E402


class DesktopSession:
    """Sets DISPLAY, DBUS_SESSION_BUS_ADDRESS, HOME and XDG_RUNTIME_DIR in os.environ while open,
    so this process and every program it starts use this desktop alone."""

    START_TIMEOUT = 60

    def __enter__(self):
        self.root = tempfile.mkdtemp(prefix="mctest-a11y-")
        self._processes = []
        self._server = None
        self._saved = dict(os.environ)
        try:
            self._start()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def _start(self):
        home = os.path.join(self.root, "home")
        runtime = os.path.join(self.root, "runtime")
        os.mkdir(home)
        os.mkdir(runtime, 0o700)
        os.environ.update(HOME=home, XDG_RUNTIME_DIR=runtime,
                          GSETTINGS_BACKEND="memory")
        for name in ("WAYLAND_DISPLAY", "AT_SPI_BUS_ADDRESS", "XDG_SESSION_TYPE",
                     "DBUS_SESSION_BUS_PID", "SESSION_MANAGER"):
            os.environ.pop(name, None)

        # Not resetting (the server's default here): the program's own display probe is the
        # server's last client for a moment, just before Qt connects.
        self._server = XServer(self.root, window_manager=True).__enter__()
        os.environ.update(self._server.env())
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = self._spawn_and_read(
            "dbus-daemon", ["dbus-daemon", "--session", "--nofork", "--print-address={fd}"])

    def _spawn_and_read(self, what, args):
        """Starts a server that writes one line to the descriptor put in place of {fd} once it is
        ready, and returns that line. The server leads a process group of its own, so whatever it
        starts (the bus starts the accessibility services) ends with it."""
        read_end, write_end = os.pipe()
        try:
            self._processes.append(subprocess.Popen(
                [arg.format(fd=write_end) for arg in args], pass_fds=[write_end],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                start_new_session=True))
            os.close(write_end)
            write_end = None
            return read_ready_line(read_end, what, self.START_TIMEOUT)
        finally:
            os.close(read_end)
            if write_end is not None:
                os.close(write_end)

    def turn_accessibility_on(self):
        """What a screen reader does at its start (Orca among them): tells the accessibility bus
        that assistive technology is in use, which is what makes Qt's bridge active."""
        from gi.repository import Gio, GLib

        bus = Gio.DBusConnection.new_for_address_sync(
            os.environ["DBUS_SESSION_BUS_ADDRESS"],
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
            | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
        try:
            bus.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties",
                          "Set", GLib.Variant("(ssv)", ("org.a11y.Status", "IsEnabled",
                                                        GLib.Variant("b", True))),
                          None, Gio.DBusCallFlags.NONE, self.START_TIMEOUT * 1000, None)
        finally:
            bus.close_sync(None)

    def __exit__(self, *_):
        for process in reversed(self._processes):
            try:
                os.killpg(process.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()
        if self._server:
            self._server.__exit__()
        os.environ.clear()
        os.environ.update(self._saved)
        shutil.rmtree(self.root, ignore_errors=True)
        return False


if __name__ == "__main__":
    if sys.argv[1:2] != ["--"] or len(sys.argv) < 3:
        sys.exit("usage: desktop_session.py -- COMMAND ARGS...")
    with DesktopSession() as session:
        session.turn_accessibility_on()
        sys.exit(subprocess.call(sys.argv[2:]))
