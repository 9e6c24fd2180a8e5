"""Speech Dispatcher from Debian's package as a test's own speech server, with espeak-ng's Russian
voice and the symbol rules Debian ships, playing into ALSA's null device: what a screen reader
hands it is turned into speech as on a desktop, and its log holds, for each message, the text
before and after the symbols were put into words ("1: Москва" becomes "1 двоеточие: Москва" at
Orca's default punctuation level; version 0.11, Debian 12's). Orca reaches it through
SPEECHD_ADDRESS.

ALSA's null device takes the sound as fast as it comes, so the log tells what was to be spoken
and in which order, not how long it took or what a later message cut short."""

import os
import re
import subprocess
import time

from session import end_group

START_TIMEOUT = 30
MODULE = "/usr/lib/speech-dispatcher-modules/sd_espeak-ng"
# The symbol files of Debian's own configuration, in its order.
SYMBOL_FILES = ("gender-neutral.dic", "font-variants.dic", "symbols.dic", "emojis.dic", "orca.dic",
                "orca-chars.dic")
QUEUED = re.compile(r"speechd:\s+Queueing message \|(.*)\| with priority")
PROCESSED = re.compile(r"speechd:\s+(before|after): \|(.*)\|\s*$")
MARKUP = re.compile(r"<[^>]*>")  # Orca hands SSML, with a mark before each word


class SpeechDispatcher:
    """Runs speech-dispatcher with its configuration, socket and log in `root` while open, and sets
    SPEECHD_ADDRESS in os.environ to its socket."""

    def __init__(self, root):
        self.root = os.path.join(root, "speech-dispatcher")
        self.log = os.path.join(self.root, "log", "speech-dispatcher.log")
        self._process = None
        self._saved = None

    def __enter__(self):
        if not os.access(MODULE, os.X_OK):
            raise AssertionError(f"no {MODULE}: tools/install-deps.sh tests installs it")
        config = os.path.join(self.root, "config")
        os.makedirs(os.path.join(config, "modules"), exist_ok=True)
        os.makedirs(os.path.dirname(self.log), exist_ok=True)
        with open(os.path.join(config, "speechd.conf"), "w") as conf:
            conf.write('AddModule "espeak-ng" "sd_espeak-ng" "espeak-ng.conf"\n'
                       'DefaultModule espeak-ng\nDefaultLanguage "ru"\n'
                       'AudioOutputMethod "alsa"\nAudioALSADevice "null"\n'
                       'SymbolsPreproc "char"\n'
                       + "".join(f'SymbolsPreprocFile "{name}"\n' for name in SYMBOL_FILES))
        open(os.path.join(config, "modules", "espeak-ng.conf"), "w").close()
        socket = os.path.join(self.root, "socket")
        self._process = subprocess.Popen(
            ["speech-dispatcher", "--run-single", "--log-level", "5", "--timeout", "0",
             "--log-dir", os.path.dirname(self.log), "--config-dir", config,
             "--socket-path", socket, "--pid-file", os.path.join(self.root, "pid")],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True)
        deadline = time.monotonic() + START_TIMEOUT
        while not os.path.exists(socket):
            if self._process.poll() is not None or time.monotonic() > deadline:
                self.__exit__()
                raise AssertionError(f"speech-dispatcher did not start; see {self.log}")
            time.sleep(0.05)
        self._saved = os.environ.get("SPEECHD_ADDRESS")
        os.environ["SPEECHD_ADDRESS"] = f"unix_socket:{socket}"
        return self

    def messages(self):
        """Each message so far as (what it was handed, what it spoke), in the order it queued
        them, without their markup. What it spoke is None where the log does not tell it:
        speech-dispatcher 0.12 (Debian 13) logs no symbol step for the SSML that Orca hands it."""
        try:
            with open(self.log, encoding="utf-8", errors="replace") as log:
                lines = log.read().splitlines()
        except FileNotFoundError:
            return []
        # The symbol step runs as a message comes up to be spoken, in another thread than the
        # queueing: its "before:" and "after:" lines come in pairs, found by the message's text.
        said, before = [], None
        for line in lines:
            queued = QUEUED.search(line)
            processed = PROCESSED.search(line)
            if queued:
                said.append([MARKUP.sub("", queued.group(1)), None])
            elif processed and processed.group(1) == "before":
                before = MARKUP.sub("", processed.group(2))
            elif processed and before is not None:
                unspoken = [message for message in said
                            if message[1] is None and message[0] == before]
                if unspoken:
                    unspoken[0][1] = MARKUP.sub("", processed.group(2))
                before = None
        return [tuple(message) for message in said]

    def mark(self):
        return len(self.messages())

    def wait_for(self, what, since, text, timeout):
        """Waits for a message from index `since` on that was handed `text`, and, where this
        speech-dispatcher logs its symbol step, for that step of it, which comes as it begins to
        speak it (a message cut before never has one); returns the messages from there on."""
        deadline = time.monotonic() + timeout
        while True:
            every = self.messages()
            messages = every[since:]
            logs_symbols = any(spoken is not None for _, spoken in every)
            if any(text in handed and (spoken is not None or not logs_symbols)
                   for handed, spoken in messages):
                return messages
            if time.monotonic() > deadline:
                raise AssertionError(f"timed out waiting for speech-dispatcher to be handed "
                                     f"{what}; it was handed {messages!r}")
            time.sleep(0.1)

    def __exit__(self, *_):
        if self._saved is None:
            os.environ.pop("SPEECHD_ADDRESS", None)
        else:
            os.environ["SPEECHD_ADDRESS"] = self._saved
        if self._process is not None:
            end_group(self._process, timeout=10)  # the daemon and its module
            self._process = None
        return False
