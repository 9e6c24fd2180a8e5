"""Orca, the screen reader from Debian's package, on the desktop of the current session, and what it
says and brailles: every utterance is a `SPEECH OUTPUT:` line of its debug log, with or without an
audio device, and every line it puts on a braille display a `BRAILLE LINE:` one, with or without a
display. The Orca is the test's own (own_orca.py): another Orca of the same user neither stops it
nor is stopped by it. It counts as started once it listens for what the tests need it to hear, as
the accessibility registry lists it, and has said its first words (that it is on), whatever its
version logs.

Orca speaks through a speech-dispatcher of the test's own (speech_dispatcher.py), whose log tells
what each utterance became once its symbols were put into words.

Orca writes its log through a block buffer unless the log is a terminal, so the log goes to a
pseudo-terminal that a thread here reads line by line; the lines are also kept in orca-debug.log."""

import os
import re
import subprocess
import sys
import threading
import time
import tty

from session import end_group
from speech_dispatcher import SpeechDispatcher

START_TIMEOUT = 90
UTTERANCE = re.compile(r"SPEECH OUTPUT: '(.*)'\s*(?:\{.*\}| voice=.*)?$")
BRAILLED = re.compile(r"BRAILLE LINE:\s+'(.*)'\s*$")
OWN_ORCA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "own_orca.py")
# The events Orca must listen for before the window comes, as the registry names them: the focus,
# and a shown notification.
HEARS = ("Object:StateChanged:Focused", "Object:StateChanged:Showing")


def registered_events():
    """The events that listeners of this session's accessibility bus have registered for."""
    from gi.repository import Gio, GLib

    flags = (Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
             | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
    session = Gio.DBusConnection.new_for_address_sync(
        os.environ["DBUS_SESSION_BUS_ADDRESS"], flags, None, None)
    try:
        address, = session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                                     None, GLib.VariantType("(s)"), Gio.DBusCallFlags.NONE,
                                     10000, None).unpack()
    finally:
        session.close_sync(None)
    bus = Gio.DBusConnection.new_for_address_sync(address, flags, None, None)
    try:
        events, = bus.call_sync("org.a11y.atspi.Registry", "/org/a11y/atspi/registry",
                                "org.a11y.atspi.Registry", "GetRegisteredEvents", None,
                                GLib.VariantType("(a(ss))"), Gio.DBusCallFlags.NONE, 10000,
                                None).unpack()
    finally:
        bus.close_sync(None)
    return {event for _, event in events}


class OrcaSpeech:
    """Runs Orca with its preferences in `root`; needs the session's HOME, display and buses."""

    def __init__(self, root):
        self.root = root
        self.speech = SpeechDispatcher(root)
        self.utterances = []
        self.brailled = []  # (utterances before it, line)
        self._changed = threading.Condition()
        self._process = None
        self._reader = None

    def __enter__(self):
        try:
            self._start()
        except BaseException:
            self.__exit__()
            raise
        return self

    def _start(self):
        prefs = os.path.join(self.root, "orca-prefs")
        os.makedirs(prefs, exist_ok=True)
        self.speech.__enter__()
        # Orca's client would start another daemon on its own, in a session that leaves this
        # test's process groups, should the test's own not answer.
        config = os.path.join(os.environ["HOME"], ".config", "speech-dispatcher")
        os.makedirs(config, exist_ok=True)
        with open(os.path.join(config, "speechd.conf"), "w") as conf:
            conf.write("DisableAutoSpawn\n")
        master, terminal = os.openpty()
        tty.setraw(terminal)  # lines reach the reader as Orca wrote them
        self._master, self._terminal = master, terminal
        self._log = open(os.path.join(self.root, "orca-debug.log"), "w", encoding="utf-8")
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        with open(os.path.join(self.root, "orca-stderr.log"), "w") as errors:
            self._process = subprocess.Popen(
                [sys.executable, "-B", OWN_ORCA, "--debug-file", os.ttyname(terminal), "-u",
                 prefs], stdin=subprocess.DEVNULL, stdout=errors, stderr=errors,
                start_new_session=True)
        deadline = time.monotonic() + START_TIMEOUT
        while not (self.mark() and set(HEARS) <= registered_events()):
            if self._process.poll() is not None:
                with open(os.path.join(self.root, "orca-stderr.log")) as errors:
                    raise AssertionError(f"Orca exited with {self._process.returncode} before it "
                                         f"started:\n{errors.read()}")
            if time.monotonic() > deadline:
                raise AssertionError("timed out waiting for Orca to listen for the focus")
            time.sleep(0.1)

    def _read(self):
        pending = b""
        while True:
            try:
                chunk = os.read(self._master, 65536)
            except OSError:  # the terminal closed with Orca's end
                chunk = b""
            if not chunk:
                break
            pending += chunk
            *lines, pending = pending.split(b"\n")
            with self._changed:
                for raw in lines:
                    line = raw.decode("utf-8", "replace")
                    self._log.write(line + "\n")
                    said = UTTERANCE.search(line)
                    if said:
                        self.utterances.append(said.group(1))
                    brailled = BRAILLED.search(line)
                    if brailled:
                        self.brailled.append((len(self.utterances), brailled.group(1)))
                self._log.flush()
                self._changed.notify_all()

    def wait_for_speech(self, what, since, match, timeout):
        """Waits until the utterances from index `since` on satisfy `match` and returns them."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while not match(self.utterances[since:]):
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"timed out waiting for Orca to speak {what}; it said "
                                         f"{self.utterances[since:]!r}")
                self._changed.wait(min(left, 1))
            return list(self.utterances[since:])

    def wait_for_braille(self, what, since, text, timeout):
        """Waits for a braille line holding `text` after the first `since` utterances; returns
        the braille lines from there on."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while True:
                lines = [line for before, line in self.brailled if before >= since]
                if any(text in line for line in lines):
                    return lines
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"timed out waiting for Orca to braille {what}; it "
                                         f"brailled {lines!r}")
                self._changed.wait(min(left, 1))

    def braille_since(self, since):
        """The braille lines Orca put after its first `since` utterances."""
        with self._changed:
            return [line for before, line in self.brailled if before >= since]

    def mark(self):
        with self._changed:
            return len(self.utterances)

    def __exit__(self, *_):
        if self._process is not None:
            end_group(self._process)
            self._process = None
        if self._reader is not None:
            os.close(self._terminal)  # held open until now, so the reader ends only here
            self._reader.join(timeout=10)
            self._reader = None
            os.close(self._master)
            self._log.close()
        self.speech.__exit__()
        return False
