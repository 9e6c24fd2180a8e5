"""Orca, the screen reader from Debian's package, on the desktop of the current session, and what it
says: every utterance is a `SPEECH OUTPUT:` line of its debug log, with or without an audio device.

Orca writes its log through a block buffer unless the log is a terminal, so the log goes to a
pseudo-terminal that a thread here reads line by line; the lines are also kept in orca-debug.log."""

import os
import re
import signal
import subprocess
import threading
import time
import tty

START_TIMEOUT = 90
READY = "ORCA: Startup complete notification made"
UTTERANCE = re.compile(r"SPEECH OUTPUT: '(.*)'\s*(?:\{.*\}| voice=.*)?$")


class OrcaSpeech:
    """Runs Orca with its preferences in `root`; needs the session's HOME, display and buses."""

    def __init__(self, root):
        self.root = root
        self.utterances = []
        self._lines = []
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
        # Orca asks for Speech Dispatcher, whose client would start the daemon on its own, in a
        # session that leaves this test's process groups; told not to, Orca only logs its speech.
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
                ["orca", "--debug-file", os.ttyname(terminal), "-u", prefs],
                stdin=subprocess.DEVNULL, stdout=errors, stderr=errors, start_new_session=True)
        self.wait_for_line("Orca to start", lambda line: READY in line, START_TIMEOUT)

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
                    self._lines.append(line)
                    said = UTTERANCE.search(line)
                    if said:
                        self.utterances.append(said.group(1))
                self._log.flush()
                self._changed.notify_all()

    def wait_for_line(self, what, match, timeout):
        deadline = time.monotonic() + timeout
        with self._changed:
            seen = 0
            while True:
                if any(match(line) for line in self._lines[seen:]):
                    return
                seen = len(self._lines)
                if self._process is not None and self._process.poll() is not None:
                    raise AssertionError(f"Orca exited with {self._process.returncode} "
                                         f"before {what}; see {self.root}/orca-stderr.log")
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"timed out waiting for {what}")
                self._changed.wait(min(left, 1))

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

    def mark(self):
        with self._changed:
            return len(self.utterances)

    def __exit__(self, *_):
        if self._process is not None:
            try:
                os.killpg(self._process.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                self._process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                os.killpg(self._process.pid, signal.SIGKILL)
                self._process.wait()
            self._process = None
        if self._reader is not None:
            os.close(self._terminal)  # held open until now, so the reader ends only here
            self._reader.join(timeout=10)
            self._reader = None
            os.close(self._master)
            self._log.close()
        return False
