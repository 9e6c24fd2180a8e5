"""The command line: a teacher who types `mctest --help` in the folder of the last candidate's
answers must not start a test, which would empty results.txt. Each argument is answered without
opening a file of the folder, without connecting to the display and without a window."""

import os

from checks import expect, expect_in
from questions import EARLIER_RESULTS, SAMPLE
from registry import scenario
from tracing import Strace

# (case, arguments, exit code, what stdout holds, what stderr holds).
ARGUMENTS = [
    ("help", ["--help"], 0, "Usage: mctest [--help | --version]", ""),
    ("version", ["--version"], 0, "mctest 1.0.0\n", ""),
    ("unknown-option", ["-h"], 2, "", "unexpected argument '-h'"),
    ("a-file-name", ["base.in"], 2, "", "unexpected argument 'base.in'"),
    ("an-empty-argument", [""], 2, "", "unexpected argument ''"),
    ("help-with-more", ["--help", "--version"], 2, "", "unexpected argument '--version'"),
    ("version-with-more", ["--version", "x"], 2, "", "unexpected argument 'x'"),
]


def folder_state(folder):
    """Each entry of the folder with its contents and times."""
    state = {}
    for name in sorted(os.listdir(folder)):
        st = os.stat(os.path.join(folder, name))
        with open(os.path.join(folder, name), "rb") as f:
            state[name] = (f.read(), st.st_mtime_ns, st.st_ctime_ns, st.st_size)
    return state


@scenario("arguments-touch-nothing")
def arguments_touch_nothing(ctx):
    with ctx.x() as x:
        for case, args, code, out, err in ARGUMENTS:
            tracer = Strace(os.path.join(ctx.workdir, f"{case}.strace"),
                            trace="%file,%desc,connect,execve")
            run = x.program(SAMPLE, launcher=tracer, name=case)
            run.write("results.txt", EARLIER_RESULTS)
            run.args = args
            before = folder_state(run.cwd)
            expect(run.start().wait(), code, f"{case}: exit code")
            expect_in(out, run.stdout(), f"{case}: stdout")
            expect_in(err, run.stderr(), f"{case}: stderr")
            if code == 0:
                expect(run.stderr(), "", f"{case}: stderr")
            else:
                expect(run.stdout(), "", f"{case}: stdout")
                expect(len(run.stderr().splitlines()), 1, f"{case}: lines on stderr")
            expect(folder_state(run.cwd), before, f"{case}: the folder's files")
            cwd = os.path.realpath(run.cwd)
            expect([c for c in tracer.calls("") if c.path.startswith(cwd)], [],
                   f"{case}: calls on the folder's files")
            expect(tracer.connects(), [], f"{case}: connections (to the display or a bus)")
            expect(run.windows_shown(), [], f"{case}: windows shown")
