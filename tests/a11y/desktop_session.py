"""A private desktop for one test: its own X server (Xvfb) with a window manager (openbox) that
gives a new window the keyboard focus, and its own session (tests/support/session.py): a D-Bus
session bus, on which the accessibility bus and its registry start on demand, and its own home and
runtime folders."""

import contextlib
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from session import Session, scrub_process_environment  # noqa: E402
from xserver import XServer  # noqa: E402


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

    def __exit__(self, *_):
        self._stack.close()
        os.environ.clear()
        os.environ.update(self._saved)
        shutil.rmtree(self.root, ignore_errors=True)
        return False
