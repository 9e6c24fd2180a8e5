"""Processes a test starts must not outlive it, even when CTest kills it at its time limit."""

import ctypes
import signal

_PR_SET_PDEATHSIG = 1
_libc = ctypes.CDLL(None, use_errno=True)


def die_with_parent():
    """For Popen's preexec_fn: the child is killed when the scenario's process ends."""
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL)
