#!/usr/bin/python3
"""The press that ends a session with its X server: xdotool's failure as the server goes (however
it words it) is accepted, and any other failure of that press is not."""

import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.join(HERE, "..", "support")]

from screen import Screen  # noqa: E402
from session import unittest_main  # noqa: E402
from xserver import XServer  # noqa: E402

XIO = "xdotool key space failed: XIO:  fatal IO error 11 (Resource temporarily unavailable)"


def failing(server, end_server):
    def press():
        if end_server:
            server.kill()
        raise RuntimeError(XIO)
    return press


class Ending(unittest.TestCase):
    def test_a_failed_press_counts_only_when_the_server_goes(self):
        # (case, whether the press ends the server, whether its failure is accepted)
        for case, ends, accepted in (("the server gone", True, True),
                                     ("the server still there", False, False)):
            with self.subTest(case=case), tempfile.TemporaryDirectory() as work, \
                    XServer(work) as server:
                screen = Screen(server.display, window_manager=False)
                if accepted:
                    screen.ending(failing(server, ends), timeout=5)
                else:
                    with self.assertRaisesRegex(RuntimeError, "fatal IO error"):
                        screen.ending(failing(server, ends), timeout=1)

    def test_a_press_that_works_is_taken_as_it_is(self):
        with tempfile.TemporaryDirectory() as work, XServer(work) as server:
            Screen(server.display, window_manager=False).ending(lambda: None)


if __name__ == "__main__":
    unittest_main()
