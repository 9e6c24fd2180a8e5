#!/usr/bin/python3
"""The press that ends a session with its X server: xdotool's failure as the server goes (however
it words it) is accepted, and any other failure of that press is not."""

import contextlib
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.join(HERE, "..", "support")]

import xlib  # noqa: E402
from children import stop  # noqa: E402
from screen import Screen  # noqa: E402
from session import unittest_main  # noqa: E402
from waiting import wait_for  # noqa: E402
from xserver import XServer, remove_x_files, server_options  # noqa: E402

XIO = "xdotool key space failed: XIO:  fatal IO error 11 (Resource temporarily unavailable)"


def failing(server, end_server, stack):
    def press():
        if end_server:
            server.kill()
        if end_server == "taken":
            stack.enter_context(_ServerOn(server.display, server.workdir))
        raise RuntimeError(XIO)
    return press


class _ServerOn:
    """Another Xvfb on `display`, as a server of another run takes a display number once free."""

    def __init__(self, display, workdir):
        self.display, self.workdir = display, workdir

    def __enter__(self):
        self._xvfb = subprocess.Popen(["Xvfb", self.display, *server_options()],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: xlib.server_answers(self.display), 60, f"Xvfb on {self.display}")
        return self

    def __exit__(self, *exc):
        stop(self._xvfb)
        remove_x_files({self._xvfb.pid})


class Ending(unittest.TestCase):
    def test_a_failed_press_counts_only_when_the_server_goes(self):
        # (case, whether the press ends the server, whether its failure is accepted)
        for case, ends, accepted in (("the server gone", True, True),
                                     ("the server gone, its display taken", "taken", True),
                                     ("the server still there", False, False)):
            with self.subTest(case=case), tempfile.TemporaryDirectory() as work, \
                    XServer(work) as server, contextlib.ExitStack() as stack:
                screen = Screen(server.display, window_manager=False)
                if accepted:
                    screen.ending(failing(server, ends, stack), timeout=5)
                else:
                    with self.assertRaisesRegex(RuntimeError, "fatal IO error"):
                        screen.ending(failing(server, ends, stack), timeout=1)

    def test_a_press_that_works_is_taken_as_it_is(self):
        with tempfile.TemporaryDirectory() as work, XServer(work) as server:
            Screen(server.display, window_manager=False).ending(lambda: None)


if __name__ == "__main__":
    unittest_main()
