"""A private desktop for one test: its own X server (Xvfb), its own D-Bus session bus, on which the
accessibility bus and its registry start on demand, and its own home and runtime folders."""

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
        read_end, write_end = os.pipe()
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten",
             "tcp", "-noreset"], pass_fds=[write_end], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, start_new_session=True)
        self._processes.append(xvfb)
        os.close(write_end)
        try:
            os.environ["DISPLAY"] = ":" + _read_line(read_end, "Xvfb", self.START_TIMEOUT)
        finally:
            os.close(read_end)

        # A session of its own, so the services the bus starts end with it.
        read_end, write_end = os.pipe()
        bus = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", f"--print-address={write_end}"],
            pass_fds=[write_end], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, start_new_session=True)
        self._processes.append(bus)
        os.close(write_end)
        try:
            os.environ["DBUS_SESSION_BUS_ADDRESS"] = _read_line(read_end, "dbus-daemon",
                                                                self.START_TIMEOUT)
        finally:
            os.close(read_end)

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
