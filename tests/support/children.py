"""Processes a test starts must not outlive it, even when CTest kills it at its time limit."""

import ctypes
import signal
import subprocess

_PR_SET_PDEATHSIG = 1
_libc = ctypes.CDLL(None, use_errno=True)


def die_with_parent():
    """For Popen's preexec_fn: the child is killed when the scenario's process ends."""
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL)


def stop(proc, timeout=10):
    """Ends a child started with Popen: SIGTERM, then SIGKILL if it is still there after
    `timeout` seconds; waits for it either way."""
    proc.terminate()
    try:
        proc.wait(timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def gone(pid):
    """Whether the process `pid` has ended: there is none, or only its exit status is left."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rpartition(")")[2].split()[0] == "Z"
    except OSError:
        return True
