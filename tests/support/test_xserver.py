"""The X server helper's command-line form, as the CTest entries and bench/run use it: COMMAND runs
on a live server of its own and its exit status comes back, the server (not resetting unless told
to) is gone afterwards, and a server that cannot start fails the run."""

import os
import socket
import subprocess
import sys
import tempfile
import unittest

import xserver

HELPER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "xserver.py")


def helper(*args):
    return subprocess.run([sys.executable, "-B", HELPER, *args], capture_output=True, text=True,
                          timeout=120)


class CommandLine(unittest.TestCase):
    def test_command_status_comes_back(self):
        # A helper that always exited 0 would hide every failure of the test it runs.
        for script, status in (("exit 0", 0), ("exit 3", 3), ("kill -TERM $$", 128 + 15)):
            with self.subTest(script=script):
                self.assertEqual(helper("--", "sh", "-c", script).returncode, status)

    def test_command_runs_on_its_own_server_which_is_stopped_afterwards(self):
        # A server stopped in order removes its socket; one killed outright leaves it behind.
        # Another server may have made a socket of the same name since: a file of its own. Inode
        # numbers are reused, and within a second so are whole-second times: to the nanosecond.
        show = ('xprop -root >/dev/null && echo "$DISPLAY" && '
                'LC_ALL=C stat -c "%i %.9Z" "/tmp/.X11-unix/X${DISPLAY#:}"')  # a decimal point
        with tempfile.TemporaryDirectory() as logs:
            done = helper("--logs", logs, "--", "sh", "-c", show)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertTrue(os.path.exists(os.path.join(logs, "xvfb.log")))
        display, inode, changed = done.stdout.split()
        self.assertRegex(display, r"^:\d+$")
        self.assertNotEqual(display, os.environ.get("DISPLAY"))
        try:
            left = os.stat(f"/tmp/.X11-unix/X{display[1:]}")
            self.assertNotEqual((left.st_ino, left.st_ctime_ns),
                                (int(inode), int(changed.replace(".", ""))),
                                "the server's socket is left")
        except FileNotFoundError:
            pass

    def test_window_manager_is_ready_before_the_command(self):
        probe = "xprop -root _NET_SUPPORTING_WM_CHECK"
        self.assertIn("window id", helper("--window-manager", "--", "sh", "-c", probe).stdout)
        self.assertNotIn("window id", helper("--", "sh", "-c", probe).stdout)

    def test_server_resets_only_when_told_to(self):
        # The second xprop connects after the first, the server's only client, has left: a
        # resetting server has dropped the property by then.
        script = ("xprop -root -f MCTEST_MARK 8s -set MCTEST_MARK kept && "
                  "xprop -root MCTEST_MARK")
        self.assertIn('"kept"', helper("--", "sh", "-c", script).stdout)
        self.assertNotIn('"kept"', helper("--reset", "--", "sh", "-c", script).stdout)

    def test_failures_of_its_own_are_told_apart_from_the_command(self):
        failed = helper("--screen", "not-a-screen", "--", "true")
        self.assertEqual(failed.returncode, 125)
        self.assertIn("Invalid screen configuration", failed.stderr)  # the server's log is shown
        self.assertEqual(helper("--", "/nonexistent/command").returncode, 127)
        self.assertEqual(helper("true").returncode, 2)  # no "--": a usage error


class FreeDisplay(unittest.TestCase):
    def test_a_display_whose_socket_is_bound_by_name_alone_is_not_free(self):
        # A server in a chroot keeps its files in the chroot's /tmp; its abstract socket is all
        # that shows here, and a client here that asks for the display reaches that server.
        number = xserver.free_display_number()
        with socket.socket(socket.AF_UNIX) as held:
            held.bind(f"\0/tmp/.X11-unix/X{number}")
            held.listen()
            self.assertNotEqual(xserver.free_display_number(), number)


if __name__ == "__main__":
    unittest.main(verbosity=2)
