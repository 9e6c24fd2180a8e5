#!/usr/bin/python3
"""How a normal user's scenario gives a file to another user, with unshare(1) stood in for: its
failure skips the scenario, saying why, and nothing unshare leaves waits on (a helper that
kept give() waiting would outlast the test's time limit)."""

import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.join(HERE, "..", "support")]

import namespaces  # noqa: E402
from registry import Skip  # noqa: E402
from session import unittest_main  # noqa: E402

# (case, the stand-in's script, what give() raises or None): util-linux 2.41's unshare, refused
# the namespace in a chroot, exits with its message but leaves its helper waiting on its output.
UNSHARES = [
    ("refused, its helper left waiting",
     "sleep 300 & echo 'unshare: unshare failed: Operation not permitted' >&2; exit 1",
     "unshare failed: Operation not permitted"),
    ("given", "exit 0", None),
]


class GiveAway(unittest.TestCase):
    def test_unshare_failing_skips_at_once_and_leaves_nothing(self):
        if namespaces.user_namespace_refused():
            self.skipTest("this process may not make a user namespace")
        for case, script, raised in UNSHARES:
            with self.subTest(case=case), tempfile.TemporaryDirectory() as work:
                with open(os.path.join(work, "unshare"), "w") as f:
                    f.write(f"#!/bin/sh\n{script}\n")
                os.chmod(os.path.join(work, "unshare"), 0o755)
                planted = os.path.join(work, "results.txt")
                open(planted, "w").close()
                path = os.environ["PATH"]
                os.environ["PATH"] = f"{work}:{path}"
                try:
                    if raised:
                        with self.assertRaisesRegex(Skip, raised):
                            namespaces._give_in_user_namespace(planted, 65534)
                    else:
                        namespaces._give_in_user_namespace(planted, 65534)
                finally:
                    os.environ["PATH"] = path


if __name__ == "__main__":
    unittest_main()
