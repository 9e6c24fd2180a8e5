"""The X side of a scenario: finding windows, their geometry, input and screenshots, through the
usual command-line tools (xdotool, xwininfo, xprop, ImageMagick's import)."""

import os
import re
import subprocess
import time

import xlib
from children import gone
from waiting import wait_for
from xserver import listener_pids

SIZE = "1600x1000x24"  # every scenario's X screen


def first_key(display):
    """The first key a fresh server gets through XTEST is now and then lost (seen with Alt+F4
    under openbox); a harmless one goes first."""
    subprocess.run(["xdotool", "key", "shift"], env=dict(os.environ, DISPLAY=display), check=True,
                   timeout=60)


class Screen:
    def __init__(self, display, window_manager):
        self.display = display
        self.window_manager = window_manager
        self._env = dict(os.environ, DISPLAY=display, LC_ALL="C.UTF-8")

    def run(self, *args, check=True):
        done = subprocess.run(args, env=self._env, capture_output=True, text=True, timeout=60)
        if check and done.returncode != 0:
            raise RuntimeError(f"{' '.join(args)} failed: {done.stderr.strip()}")
        return done.stdout

    def ending(self, action, timeout=30):
        """Runs action(), the input that ends the session and with it this X server (xinit's). The
        server may go while xdotool still talks to it, which then fails, whatever it says (the
        connection lost, XIO's fatal IO error 11): that counts only where the server goes. Gone
        means its processes have ended: another server may take its display number at once."""
        server = listener_pids(self.display)

        def ended():
            if server:
                return all(gone(pid) for pid in server)
            return not xlib.server_answers(self.display)
        try:
            action()
        except RuntimeError:
            if not wait_for(ended, timeout, "", check_only=True):
                raise

    def windows(self, title, visible_only=True):
        """Ids of the windows whose whole title is `title`. The title is read from _NET_WM_NAME,
        which is always UTF-8; xdotool's own matching may read WM_NAME in the locale's encoding."""
        args = ["xdotool", "search"] + (["--onlyvisible"] if visible_only else [])
        out = self.run(*args, "--name", "", check=False)
        return [int(w) for w in out.split() if self.title(int(w)) == title]

    def title(self, window):
        out = self.run("xprop", "-id", str(window), "_NET_WM_NAME", check=False)
        found = re.search(r'= "(.*)"\s*$', out)
        return found.group(1) if found else None

    def wait_window(self, title, timeout=60, unless=None):
        """The one visible window titled `title`; `unless` may end the wait early by raising."""
        def found():
            if unless:
                unless()
            ids = self.windows(title)
            return ids[0] if len(ids) == 1 else None
        return wait_for(found, timeout, f"a window titled {title!r}")

    def wait_gone(self, window, timeout=60):
        wait_for(lambda: window not in self.windows_all(), timeout, f"window {window} to go")

    def windows_all(self):
        out = self.run("xdotool", "search", "--onlyvisible", "--name", "", check=False)
        return [int(w) for w in out.split()]

    def geometry(self, window):
        """x, y, width, height of the window itself, x and y on the screen."""
        info = self.run("xwininfo", "-id", str(window))

        def field(name):
            return int(re.search(rf"{name}:\s+(-?\d+)", info).group(1))
        return (field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"),
                field("Height"))

    def outer_geometry(self, window):
        """The geometry of the window manager's frame around the window (the window without one)."""
        return self.geometry(self.top_level(window))

    def top_level(self, window):
        """The window's ancestor that is a child of the root window: the frame, under a WM."""
        while True:
            tree = self.run("xwininfo", "-tree", "-id", str(window))
            parent = re.search(r"Parent window id: (0x[0-9a-f]+)(.*)", tree)
            if "(the root window)" in parent.group(2):
                return window
            window = int(parent.group(1), 16)

    def focus(self, window):
        """Gives the window the keyboard: through the WM when there is one, as a pager would."""
        if self.window_manager:
            self.run("xdotool", "windowactivate", "--sync", str(window))
        else:
            self.run("xdotool", "windowfocus", "--sync", str(window))

    def click(self, window, x, y):
        """A left click at x, y in the window."""
        left, top = self.geometry(window)[:2]
        target = (left + x, top + y)
        # xdotool's --sync waits 15 s for a motion that never comes when the pointer is there.
        if self.pointer() != target:
            self.run("xdotool", "mousemove", "--sync", str(target[0]), str(target[1]))
        self.run("xdotool", "click", "1")

    def pointer(self):
        out = self.run("xdotool", "getmouselocation")
        return tuple(int(v) for v in re.match(r"x:(-?\d+) y:(-?\d+)", out).groups())

    def key(self, *keys):
        self.run("xdotool", "key", "--delay", "30", *keys)

    def hold(self, key, seconds):
        """Holds the key down for that long, as a person would, then lets it go."""
        self.run("xdotool", "keydown", key)
        time.sleep(seconds)
        self.run("xdotool", "keyup", key)

    def type(self, text):
        self.run("xdotool", "type", "--delay", "30", text)

    def screenshot(self, window, path):
        self.run("import", "-display", self.display, "-window", str(window), path)
