"""Runs Orca from Debian's package as a test's own Orca: orca ARGS... as its launcher runs it, save
for two steps. The launcher refuses to start while another Orca of the same user runs (it looks
for processes named "orca"), and names its process "orca", so that another Orca started later
refuses in turn, or with --replace kills it. Run through here, Orca neither looks for other Orcas
nor takes their name: the user's own Orca and another test run's go on untouched, and none of
them sees this one. Each Orca of a test has the test's own display, buses and HOME.

One step is added: Orca's main loop takes the signals that end Orca. Orca handles them in Python,
which runs a handler only once the loop (AT-SPI's, in C) next calls into Python: on a desktop gone
quiet, now and then not for the half minute a test gives it before it kills Orca."""

import signal
import shutil
import sys

ENDING = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)


def signals_through_the_main_loop():
    """Once Orca has set its handlers, as its main loop starts, GLib takes the signals that end
    Orca and calls those handlers from the loop, which GLib wakes for them."""
    import pyatspi
    from gi.repository import GLib

    start = pyatspi.Registry.start

    def start_with_signals(*args, **kwargs):
        for number in ENDING:
            handler = signal.getsignal(number)
            if callable(handler):
                GLib.unix_signal_add(GLib.PRIORITY_HIGH, number,
                                     lambda n=number, h=handler: h(n, None) or True)
        return start(*args, **kwargs)
    pyatspi.Registry.start = start_with_signals


def main():
    launcher = shutil.which("orca")
    if launcher is None:
        sys.exit("own_orca.py: no orca on PATH")
    with open(launcher, encoding="utf-8") as file:
        code = compile(file.read(), launcher, "exec")
    names = {"__name__": "own_orca", "__file__": launcher}
    exec(code, names)  # defines the launcher's functions; its main runs only as __main__
    for step in ("otherOrcas", "setProcessName", "main"):
        if not callable(names.get(step)):
            sys.exit(f"own_orca.py: {launcher} has no {step}(); this Orca is not known here")
    names["otherOrcas"] = lambda: []
    names["setProcessName"] = lambda name: False
    sys.argv = [launcher, *sys.argv[1:]]
    signals_through_the_main_loop()
    return names["main"]()


if __name__ == "__main__":
    sys.exit(main())
