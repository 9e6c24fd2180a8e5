"""A private X server (Xvfb) for one scenario, with openbox on it when a window frame is wanted.

The servers run with -noreset, so the tools that look at the screen between two steps never make
them reset; a kiosk server runs as an exam terminal's does, resetting whenever its last client
leaves, and is touched by no tool before the program."""

import os
import select
import signal
import subprocess
import time

import xlib
from children import die_with_parent
from waiting import wait_for


SCREEN = ("-screen", "0", "1600x1000x24", "-nolisten", "tcp")


def first_key(display):
    """The first key a fresh server gets through XTEST is now and then lost (seen with Alt+F4
    under openbox); a harmless one goes first."""
    subprocess.run(["xdotool", "key", "shift"], env=dict(os.environ, DISPLAY=display), check=True,
                   timeout=60)


class XServer:
    def __init__(self, workdir, window_manager=False, kiosk=False):
        self.workdir = workdir
        self.window_manager = window_manager
        self.kiosk = kiosk
        self.display = None
        self._xvfb = None
        self._wm = None

    def __enter__(self):
        try:
            self._start_xvfb()
            if self.window_manager:
                self._start_openbox()
            if not self.kiosk:
                first_key(self.display)
        except BaseException:
            self.__exit__()
            raise
        return self

    def __exit__(self, *exc):
        for proc in (self._wm, self._xvfb):
            if proc and proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(10)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()

    def env(self):
        """What a client of this server needs in its environment."""
        return {"DISPLAY": self.display}

    def kill(self):
        """Ends the server at once, as a crash of the desktop would."""
        self._xvfb.send_signal(signal.SIGKILL)
        self._xvfb.wait()

    def _start_xvfb(self):
        # -displayfd lets the server pick a free display, so scenarios can run side by side.
        read_end, write_end = os.pipe()
        reset = [] if self.kiosk else ["-noreset"]
        with open(os.path.join(self.workdir, "xvfb.log"), "wb") as log:
            self._xvfb = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), *SCREEN, *reset],
                pass_fds=(write_end,), stdout=log, stderr=log, stdin=subprocess.DEVNULL,
                preexec_fn=die_with_parent)
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + 60
        while not number.endswith(b"\n"):
            remaining = deadline - time.monotonic()
            if remaining <= 0 or self._xvfb.poll() is not None:
                raise RuntimeError("Xvfb did not start; see xvfb.log")
            ready, _, _ = select.select([read_end], [], [], remaining)
            if ready:
                chunk = os.read(read_end, 16)
                if not chunk:
                    raise RuntimeError("Xvfb closed -displayfd without a display number")
                number += chunk
        os.close(read_end)
        self.display = ":" + number.decode().strip()

    def _start_openbox(self):
        env = dict(os.environ, DISPLAY=self.display, HOME=self.workdir)
        with open(os.path.join(self.workdir, "openbox.log"), "wb") as log:
            self._wm = subprocess.Popen(["openbox", "--sm-disable"], env=env, stdout=log,
                                        stderr=log, stdin=subprocess.DEVNULL,
                                        preexec_fn=die_with_parent)
        wait_for(self._wm_ready, 60, "openbox to manage the screen")
        # Openbox takes the screen before it is done starting; a window mapped in between is never
        # managed. An answered request shows that its event loop runs.
        self.wm_round_trip()

    def _wm_ready(self):
        if self._wm.poll() is not None:
            raise RuntimeError("openbox ended; see openbox.log")
        return "window id" in self._root_property("_NET_SUPPORTING_WM_CHECK")

    def _root_property(self, name):
        return subprocess.run(["xprop", "-display", self.display, "-root", name],
                              capture_output=True, text=True).stdout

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
        wait_for(answered, 60, "the window manager to answer")
