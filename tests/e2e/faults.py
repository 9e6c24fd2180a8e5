"""Fault injection with libfiu: the program runs as `fiu-run -x` starts it (the POSIX wrappers
preloaded, remote control on), and fiu-ctrl makes a C library call fail, and stop failing, while
it runs."""

import os
import re
import subprocess

from program import Launcher, built_with_asan
from registry import Skip
from waiting import wait_for

WRITE = "posix/io/rw/write"
READ = "posix/io/rw/read"
CLOSE = "posix/io/oc/close"
FDATASYNC = "posix/io/sync/fdatasync"


class Fiu(Launcher):
    """A launcher that also controls the faults of the program it started."""

    # libfiu's preload can deadlock while the program starts: a thread that meets a wrapper for
    # the first time holds libfiu's lock and asks the dynamic loader for a symbol, while the main
    # thread holds the loader's lock in dlopen() and calls the wrapped malloc(). Such a run never
    # shows its window; the start is tried again, in a fresh directory.
    start_tries = 3
    start_timeout = 20

    def __init__(self, ctx):
        if built_with_asan(ctx.exe):
            # The wrappers include malloc's, which AddressSanitizer's runtime must own.
            raise Skip("libfiu's POSIX preload cannot run with AddressSanitizer")
        self.prefix = os.path.join(ctx.workdir, "fiu-ctrl")
        # fiu-run's dry run names the variables it would set; the probe joins its preloads.
        dry = subprocess.run(["fiu-run", "-n", "-x", "-f", self.prefix, "true"],
                             capture_output=True, text=True, check=True).stdout
        self.env = dict(re.findall(r'^(\w+)="(.*)" \\$', dry, re.MULTILINE))

    def command(self, argv, env, program_env):
        merged = {**env, **self.env, **program_env}
        merged["LD_PRELOAD"] = " ".join(
            filter(None, [self.env.get("LD_PRELOAD"), program_env.get("LD_PRELOAD")]))
        # GLib's event loop wakes its threads through write() and read(), so a fault there would
        # freeze Qt itself, which no full disk does; Qt's own loop uses eventfd_write() and
        # eventfd_read(), which glibc keeps off the wrapped calls.
        merged["QT_NO_GLIB"] = "1"
        return argv, merged

    def fail(self, pid, point, errno):
        """From now on every call of `point` fails with `errno`."""
        self._control(pid, f"enable name={point},failinfo={errno}")

    def lift(self, pid, point):
        self._control(pid, f"disable name={point}")

    def _control(self, pid, command):
        wait_for(lambda: os.path.exists(f"{self.prefix}-{pid}.out"), 30, "libfiu's control pipe")
        done = subprocess.run(["fiu-ctrl", "-f", self.prefix, "-c", command, str(pid)],
                              capture_output=True, text=True, timeout=60)
        if done.returncode != 0 or done.stdout.strip() or done.stderr.strip():
            raise RuntimeError(f"fiu-ctrl {command!r}: {done.stdout}{done.stderr}")
