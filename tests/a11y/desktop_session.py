"""A private desktop for one test: its own X server (Xvfb) with a window manager (openbox) that
gives a new window the keyboard focus, and its own session (tests/support/session.py): a D-Bus
session bus, on which the accessibility bus and its registry start on demand, and its own home and
runtime folders.

From a shell: desktop_session.py -- COMMAND ARGS... runs COMMAND on such a desktop, with
accessibility turned on as a screen reader turns it on, and exits with COMMAND's status."""

import contextlib
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from session import (Session, become_subreaper, left_behind, leftover_message,  # noqa: E402
                     scrub_process_environment)
from xserver import START_TIMEOUT, XServer, run_command  # noqa: E402


class DesktopSession:
    """Sets the session's variables and DISPLAY in a scrubbed os.environ while open, so this
    process and every program it starts use this desktop alone."""

    def __enter__(self):
        self.root = tempfile.mkdtemp(prefix="mctest-a11y-")
        self._saved = dict(os.environ)
        self._stack = contextlib.ExitStack()
        try:
            scrub_process_environment()
            # Not resetting (the server's default here): the program's own display probe is the
            # server's last client for a moment, just before Qt connects.
            server = self._stack.enter_context(XServer(self.root, window_manager=True))
            # The registry types the keys through this display.
            own = self._stack.enter_context(Session(self.root, display=server.display))
            os.environ.update(own.environment, GSETTINGS_BACKEND="memory", **server.env())
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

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
                          None, Gio.DBusCallFlags.NONE, START_TIMEOUT * 1000, None)
        finally:
            bus.close_sync(None)

    def __exit__(self, *_):
        self._stack.close()
        os.environ.clear()
        os.environ.update(self._saved)
        shutil.rmtree(self.root, ignore_errors=True)
        return False


if __name__ == "__main__":
    if sys.argv[1:2] != ["--"] or len(sys.argv) < 3:
        sys.exit("usage: desktop_session.py -- COMMAND ARGS...")
    become_subreaper()
    with DesktopSession() as session:
        session.turn_accessibility_on()
        code = run_command(sys.argv[2:], dict(os.environ))
    left = left_behind()
    if left:
        sys.exit(f"desktop_session.py: {leftover_message(left)}")
    sys.exit(code)
