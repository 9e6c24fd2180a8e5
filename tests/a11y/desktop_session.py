"""A private desktop for one test: its own X server (Xvfb) with a window manager (openbox) that
gives a new window the keyboard focus, its own D-Bus session bus, on which the accessibility bus and
its registry start on demand, and its own home and runtime folders."""

import os
import select
import shutil
import signal
import subprocess
import tempfile
import time


def _read_line(fd, what, timeout):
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


class DesktopSession:
    """Sets DISPLAY, DBUS_SESSION_BUS_ADDRESS, HOME and XDG_RUNTIME_DIR in os.environ while open,
    so this process and every program it starts use this desktop alone."""

    START_TIMEOUT = 60

    def __enter__(self):
        self.root = tempfile.mkdtemp(prefix="mctest-a11y-")
        self._processes = []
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

        # -noreset: the server must not reset each time its last client leaves, as the program's
        # own display probe does just before Qt connects.
        display = self._spawn_and_read("Xvfb", ["Xvfb", "-displayfd", "{fd}", "-screen", "0",
                                                "1280x1024x24", "-nolisten", "tcp", "-noreset"])
        os.environ["DISPLAY"] = ":" + display
        self._start_window_manager()
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = self._spawn_and_read(
            "dbus-daemon", ["dbus-daemon", "--session", "--nofork", "--print-address={fd}"])

    def _spawn_and_read(self, what, args):
        """Starts a server that writes one line to the descriptor put in place of {fd} once it is
        ready, and returns that line. Each server leads a process group of its own, so whatever
        it starts (the bus starts the accessibility services) ends with it."""
        read_end, write_end = os.pipe()
        try:
            self._processes.append(subprocess.Popen(
                [arg.format(fd=write_end) for arg in args], pass_fds=[write_end],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                start_new_session=True))
            os.close(write_end)
            write_end = None
            return _read_line(read_end, what, self.START_TIMEOUT)
        finally:
            os.close(read_end)
            if write_end is not None:
                os.close(write_end)

    def _start_window_manager(self):
        self._processes.append(subprocess.Popen(
            ["openbox"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, start_new_session=True))
        deadline = time.monotonic() + self.START_TIMEOUT
        while time.monotonic() < deadline:
            probe = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"],
                                   capture_output=True, text=True, timeout=self.START_TIMEOUT)
            if "window id" in probe.stdout:
                return
            time.sleep(0.1)
        raise RuntimeError(f"openbox did not start within {self.START_TIMEOUT} s")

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
        os.environ.clear()
        os.environ.update(self._saved)
        shutil.rmtree(self.root, ignore_errors=True)
        return False
