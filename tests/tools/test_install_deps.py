"""tools/install-deps.sh while another package manager holds apt's locks, as unattended-upgrades
or PackageKit do on a new desktop's first boot: it waits, saying who holds them, and installs once
they are free; past its bound it fails naming the holder and installs nothing.

The script runs in a mount namespace of its own in which each of apt's lock files is a file of the
test's, so that the machine's own apt neither disturbs the test nor is held up by it; dpkg-query
and apt-get are stubs that report every package missing and record what they were asked, and
whether apt's locks were free then."""

import os
import subprocess
import sys
import tempfile
import time
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools",
                      "install-deps.sh")
LOCKS = ("/var/lib/dpkg/lock-frontend", "/var/lib/apt/lists/lock", "/var/cache/apt/archives/lock",
         "/var/lib/dpkg/lock")
SKIPPED = 77  # the exit code CTest is told means "skipped"
# A mount namespace of the script's own, where the lock files are bound to the test's; a normal
# user makes it in a user namespace, which a chroot refuses even to root, who needs none.
OWN_MOUNTS = (["unshare", "--mount"] if os.geteuid() == 0
              else ["unshare", "--user", "--map-root-user", "--mount"])

DPKG_QUERY = """\
#!/bin/sh
# Nothing is installed, and the count of installed packages is one.
case "$*" in *Status-Abbrev*) echo "ii  base-files" ;; *) exit 1 ;; esac
"""
APT_GET = f"""\
#!/usr/bin/python3
import fcntl, sys
free = True
for lock in {LOCKS!r}:
    try:
        with open(lock, "w") as f:
            fcntl.lockf(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except FileNotFoundError:
        pass
    except OSError:
        free = False
with open({{log!r}}, "a") as f:
    f.write(("free " if free else "held ") + " ".join(sys.argv[1:]) + "\\n")
"""


class LockHeld:
    """A process of its own holds `path`'s lock (as apt does: fcntl's) for `seconds`."""

    def __init__(self, path, seconds):
        hold = ("import fcntl, sys, time; f = open(sys.argv[1], 'w'); "
                "fcntl.lockf(f, fcntl.LOCK_EX); print(flush=True); time.sleep(float(sys.argv[2]))")
        self.process = subprocess.Popen([sys.executable, "-c", hold, path, str(seconds)],
                                        stdout=subprocess.PIPE, text=True)
        self.process.stdout.readline()  # locked
        self.released = None

    def wait(self):
        self.process.wait()
        self.released = time.monotonic()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.process.kill()
        self.process.wait()
        self.process.stdout.close()


class InstallDeps(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory()
        self.addCleanup(self.work.cleanup)
        work = self.work.name
        self.bin = os.path.join(work, "bin")
        os.mkdir(self.bin)
        self.apt_log = os.path.join(work, "apt-get.log")
        stubs = (("dpkg-query", DPKG_QUERY), ("apt-get", APT_GET.format(log=self.apt_log)))
        for name, text in stubs:
            with open(os.path.join(self.bin, name), "w") as f:
                f.write(text)
            os.chmod(os.path.join(self.bin, name), 0o755)
        self.locks = {}
        for number, lock in enumerate(LOCKS):
            if os.path.exists(lock):
                self.locks[lock] = os.path.join(work, f"lock{number}")
                open(self.locks[lock], "w").close()

    def run_script(self, wait):
        binds = " && ".join(f"mount --bind {ours} {lock}" for lock, ours in self.locks.items())
        return subprocess.Popen(
            [*OWN_MOUNTS, "sh", "-c",
             f'{binds} && exec bash "$0" tests', SCRIPT],
            env={**os.environ, "PATH": f"{self.bin}:{os.environ['PATH']}",
                 "MCTEST_APT_LOCK_WAIT": str(wait)},
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def apt_calls(self):
        if not os.path.exists(self.apt_log):
            return []
        with open(self.apt_log) as f:
            return f.read().splitlines()

    def test_waits_while_the_lock_is_held_saying_who_holds_it_then_installs(self):
        lock = LOCKS[0]
        with LockHeld(self.locks[lock], 4) as holder:
            script = self.run_script(wait=120)
            holder.wait()
            out, err = script.communicate(timeout=120)
            ended = time.monotonic()
        self.assertEqual(script.returncode, 0, err)
        self.assertRegex(out, rf"waiting for another package manager, at most \d+ s more: {lock} "
                              rf"is held by {holder.process.pid} \(.*python3")
        self.assertIn("install-deps: done", out)
        calls = self.apt_calls()
        self.assertEqual([c.split()[:2] for c in calls], [["free", "update"], ["free", "install"]],
                         calls)
        self.assertLess(ended - holder.released, 30, "it did not notice the lock was free")

    def test_past_its_bound_fails_naming_the_holder_and_installs_nothing(self):
        # Every lock apt takes: update and install take different ones.
        for lock in self.locks:
            with self.subTest(lock=lock), LockHeld(self.locks[lock], 300) as holder:
                script = self.run_script(wait=2)
                out, err = script.communicate(timeout=60)
                self.assertEqual(script.returncode, 1, out + err)
                self.assertRegex(err, rf"gave up after 2 s: {lock} is held by "
                                      rf"{holder.process.pid} \(.*python3")
                self.assertEqual(self.apt_calls(), [])


def namespaces_work():
    return subprocess.run([*OWN_MOUNTS, "true"], capture_output=True).returncode == 0


if __name__ == "__main__":
    if not namespaces_work():
        print(f"skipped: {' '.join(OWN_MOUNTS)} cannot make its namespaces here", file=sys.stderr)
        sys.exit(SKIPPED)
    unittest.main(verbosity=2)
