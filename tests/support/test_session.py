"""The session helper's command-line form, as the window tests and bench/run use it: a desktop
terminal's variables never reach COMMAND, COMMAND gets a bus of its own that ends with it (or, with
--no-bus, one that starts nothing, even where dbus-launch is installed), and a process COMMAND
leaves running fails the run, named, and is ended."""

import contextlib
import os
import random
import socket
import subprocess
import sys
import tempfile
import time
import traceback
import unittest

import session
from xserver import XServer

HELPER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "session.py")

# A desktop terminal's environment, as XFCE's gives it.
DESKTOP = {
    "DISPLAY": ":0", "XAUTHORITY": "/home/anna/.Xauthority", "WAYLAND_DISPLAY": "wayland-0",
    "DBUS_SESSION_BUS_ADDRESS": "unix:path=/run/user/1000/bus",
    "AT_SPI_BUS_ADDRESS": "unix:path=/run/user/1000/at-spi/bus",
    "XDG_RUNTIME_DIR": "/run/user/1000",
    "XDG_SESSION_TYPE": "x11", "XDG_CURRENT_DESKTOP": "XFCE", "DESKTOP_SESSION": "xfce",
    "QT_QPA_PLATFORMTHEME": "gtk3", "QT_STYLE_OVERRIDE": "Fusion", "QT_IM_MODULE": "ibus",
    "XMODIFIERS": "@im=ibus", "GTK_IM_MODULE": "ibus", "GTK_MODULES": "gail:atk-bridge",
    "LANG": "ru_RU.UTF-8", "LC_ALL": "ru_RU.UTF-8", "LANGUAGE": "ru",
    "SESSION_MANAGER": "local/anna:@/tmp/.ICE-unix/1234,unix/anna:/tmp/.ICE-unix/1234",
}


def helper(*args, env=None):
    return subprocess.run([sys.executable, "-B", HELPER, *args], capture_output=True, text=True,
                          timeout=120, env=env)


def environment_of(*args, caller=None):
    done = helper(*args, "--", "env", "-0", env={**os.environ, **DESKTOP, **(caller or {})})
    assert done.returncode == 0, done.stderr
    return dict(line.split("=", 1) for line in done.stdout.split("\0") if line)


class Environment(unittest.TestCase):
    def test_no_desktop_variable_reaches_the_command(self):
        seen = environment_of()
        for name, value in DESKTOP.items():
            with self.subTest(name=name):
                self.assertNotEqual(seen.get(name), value)
        self.assertEqual(seen["LANG"], "C.UTF-8")
        self.assertNotIn("DISPLAY", seen)
        self.assertEqual(seen["PATH"], os.environ["PATH"])  # what is not the desktop's is kept

    def test_home_runtime_folder_and_bus_are_the_sessions_own(self):
        seen = environment_of()
        runtime = seen["XDG_RUNTIME_DIR"]
        self.assertFalse(os.path.exists(runtime), "the runtime folder outlived its session")
        self.assertNotEqual(seen["HOME"], os.environ.get("HOME"))
        self.assertTrue(seen["DBUS_SESSION_BUS_ADDRESS"].startswith(f"unix:path={runtime}/"))

    def test_display_is_a_server_of_its_own(self):
        # The caller's display is live, as a desktop terminal's is: where none runs, the session's
        # own server may well get the caller's display number.
        with tempfile.TemporaryDirectory() as folder, XServer(folder) as desktop:
            seen = environment_of("--display", caller=desktop.env())
            self.assertRegex(seen["DISPLAY"], r"^:\d+$")
            self.assertNotEqual(seen["DISPLAY"], desktop.display)


LIST_NAMES = ("dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
              "org.freedesktop.DBus.ListNames")


class Bus(unittest.TestCase):
    def test_bus_answers_while_the_command_runs_and_ends_with_it(self):
        done = helper("--", "sh", "-c", f'{LIST_NAMES} && echo "$DBUS_SESSION_BUS_ADDRESS"')
        self.assertEqual(done.returncode, 0, done.stderr)
        address = done.stdout.split()[-1]
        after = subprocess.run(LIST_NAMES.split(), capture_output=True, text=True, timeout=60,
                               env={**os.environ, "DBUS_SESSION_BUS_ADDRESS": address})
        self.assertNotEqual(after.returncode, 0, "the bus outlived its session")

    def test_no_bus_starts_none_even_with_a_display(self):
        # With dbus-x11 installed, an unset address on a display starts dbus-launch, which the
        # helper would then report as left running.
        done = helper("--no-bus", "--display", "--", "sh", "-c", f"! {LIST_NAMES}")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertNotIn("left running", done.stderr)


# The longest socket name the program's toolkit or a compositor puts in a runtime folder here.
SOCKET_NAME = "at-spi/bus_4095"
NOBODY = 65534


class RuntimeFolder(unittest.TestCase):
    """A runtime folder holds sockets, whose paths must fit 107 bytes, and is written by whoever
    the session runs as: wherever TMPDIR points, it must be both."""

    def check_usable(self, folder):
        self.assertLessEqual(len(os.path.join(folder, SOCKET_NAME)), 107, folder)
        self.assertTrue(os.access(folder, os.W_OK | os.X_OK), folder)
        self.assertEqual(os.stat(folder).st_mode & 0o777, 0o700, folder)

    def test_a_deep_tmpdir_gives_a_folder_sockets_fit_in(self):
        with tempfile.TemporaryDirectory() as top:
            deep = os.path.join(top, *["libpam-tmpdir-and-more"] * 5)
            os.makedirs(deep)
            for tmpdir in (os.path.join(top, "user", "1000"), deep):
                os.makedirs(tmpdir, exist_ok=True)
                with self.subTest(tmpdir=tmpdir):
                    done = helper("--no-bus", "--", "sh", "-c", 'echo "$XDG_RUNTIME_DIR"',
                                  env={**os.environ, "TMPDIR": tmpdir})
                    self.assertEqual(done.returncode, 0, done.stderr)
                    folder = done.stdout.strip()
                    self.assertLessEqual(len(os.path.join(folder, SOCKET_NAME)), 107, folder)

    @unittest.skipUnless(os.geteuid() == 0, "another user's share of TMPDIR takes root")
    def test_a_tmpdir_only_root_may_write_serves_a_process_that_dropped_root(self):
        # As a scenario's unprivileged part does: it forks from root, TMPDIR looked up already.
        with tempfile.TemporaryDirectory() as closed:
            os.chmod(closed, 0o755)
            tempfile.tempdir = closed
            try:
                pid = os.fork()
                if pid == 0:
                    os._exit(_dropped_root_made_a_usable_folder(self.check_usable))
                self.assertEqual(os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]), 0,
                                 "the trace above")
            finally:
                tempfile.tempdir = None


def _dropped_root_made_a_usable_folder(check_usable):
    try:
        os.setgroups([])
        os.setgid(NOBODY)
        os.setuid(NOBODY)
        folder = session.runtime_folder()
        check_usable(folder)
        os.rmdir(folder)
        return 0
    except BaseException:
        traceback.print_exc()
        return 1


class LeftBehind(unittest.TestCase):
    def test_a_detached_process_fails_the_run_named_and_is_ended(self):
        with tempfile.TemporaryDirectory() as work:
            pid_file = os.path.join(work, "pid")
            done = helper("--no-bus", "--", "sh", "-c",
                          f"setsid sleep 300 </dev/null >/dev/null 2>&1 & echo $! > {pid_file}")
            with open(pid_file) as f:
                pid = int(f.read())
        self.assertEqual(done.returncode, 125)
        self.assertIn(f"left running: {pid} (sleep 300)", done.stderr)
        self.assertFalse(os.path.exists(f"/proc/{pid}"), "the process left is still running")

    def test_a_dead_servers_socket_in_tmp_fails_the_run_named_and_is_removed(self):
        # As a D-Bus daemon or an X server killed leaves its socket, after it has served a while.
        leave = ("import socket, time, tempfile; s = socket.socket(socket.AF_UNIX); "
                 "path = tempfile.mktemp(prefix='mctest-left-', dir='/tmp'); s.bind(path); "
                 "s.listen(); print(path, flush=True); time.sleep(2)")
        done = helper("--no-bus", "--", sys.executable, "-c", leave)
        path = done.stdout.strip()
        self.assertEqual(done.returncode, 125, done.stderr)
        self.assertIn(f"left in /tmp: {path}", done.stderr)
        self.assertFalse(os.path.lexists(path), "the socket is still there")

    def test_an_x_server_killed_leaves_its_lock_which_fails_the_run_named_and_is_removed(self):
        # On a display named, as Xorg, Xwayland and xinit's servers are: with -displayfd Xvfb
        # keeps no lock. Xvfb would take a stale lock of a display picked low over.
        lock = _unused_lock()
        display = os.path.basename(lock)[2:-len("-lock")]
        kill = (f"Xvfb :{display} -nolisten tcp 2>/dev/null & "
                f"while kill -0 $! && ! xprop -display :{display} -root >/dev/null 2>&1; do "
                "sleep 0.1; done; sleep 0.5; kill -KILL $!; wait")
        done = helper("--no-bus", "--", "sh", "-c", kill)
        self.assertEqual(done.returncode, 125, done.stderr)
        named = done.stderr.partition("left in /tmp: ")[2].split("\n")[0].split(", ")
        self.assertCountEqual(named, [lock, f"/tmp/.X11-unix/X{display}"], done.stderr)
        self.assertFalse(os.path.lexists(lock), "the lock is still there")

    def test_another_runs_lock_naming_a_pid_once_the_runs_is_not_its_own(self):
        # Pids are reused: a server of another run may get a pid that a process of this run had,
        # and leave its lock when it is killed. Here that lock is written once the pid is free.
        with tempfile.TemporaryDirectory() as work:
            go_on = os.path.join(work, "go-on")
            os.mkfifo(go_on)
            run = subprocess.Popen(
                [sys.executable, "-B", HELPER, "--no-bus", "--", "sh", "-c",
                 f"sleep 1 & echo $!; wait; read line < {go_on}"],
                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            pid = int(run.stdout.readline())
            while not session.gone(pid):
                time.sleep(0.05)
            lock = _unused_lock()
            with open(lock, "x") as f:
                f.write(f"{pid:10d}\n")
            self.check_another_runs_file_kept(run, go_on, lock)

    def test_another_runs_socket_at_a_path_once_the_runs_is_not_its_own(self):
        # Display numbers are reused: a server of another run may take the display a server of
        # this run had, and leave its socket when it is killed. Here that socket is made once the
        # run's own has been removed by its server.
        with tempfile.TemporaryDirectory() as work:
            go_on = os.path.join(work, "go-on")
            os.mkfifo(go_on)
            serve = ("import os, socket, sys, tempfile, time; s = socket.socket(socket.AF_UNIX); "
                     "path = tempfile.mktemp(prefix='mctest-reused-', dir='/tmp'); s.bind(path); "
                     "s.listen(); time.sleep(0.6); s.close(); os.unlink(path); "
                     f"print(path, flush=True); open({go_on!r}).read()")
            run = subprocess.Popen([sys.executable, "-B", HELPER, "--no-bus", "--",
                                    sys.executable, "-c", serve],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            path = run.stdout.readline().strip()
            with socket.socket(socket.AF_UNIX) as other:
                other.bind(path)  # closed unremoved, as a server killed leaves it
            self.check_another_runs_file_kept(run, go_on, path)

    def check_another_runs_file_kept(self, run, go_on, path):
        """Lets `run`, which waits on the FIFO `go_on`, end while another run's file is at `path`:
        it must neither name the file nor remove it. The file goes afterwards."""
        try:
            with open(go_on, "w") as f:
                f.write("\n")
            _, errors = run.communicate(timeout=120)
            self.assertEqual(run.returncode, 0, errors)
            self.assertNotIn("left in /tmp", errors)
            self.assertTrue(os.path.lexists(path), "another run's file was removed")
        finally:
            with contextlib.suppress(FileNotFoundError):
                os.unlink(path)


def _unused_lock():
    """A display's lock file no server holds, far above the displays servers pick themselves and
    drawn at random, as another run of these tests may be looking for one at the same time."""
    while True:
        lock = f"/tmp/.X{random.randrange(4000, 60000)}-lock"
        if not os.path.lexists(lock):
            return lock


if __name__ == "__main__":
    unittest.main(verbosity=2)
