"""Runs Orca from Debian's package as a test's own Orca: orca ARGS... as its launcher runs it, save
for two steps. The launcher refuses to start while another Orca of the same user runs (it looks
for processes named "orca"), and names its process "orca", so that another Orca started later
refuses in turn, or with --replace kills it. Run through here, Orca neither looks for other Orcas
nor takes their name: the user's own Orca and another test run's go on untouched, and none of
them sees this one. Each Orca of a test has the test's own display, buses and HOME."""

import shutil
import sys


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
    return names["main"]()


if __name__ == "__main__":
    sys.exit(main())
