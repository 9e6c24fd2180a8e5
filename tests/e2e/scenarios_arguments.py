"""The command line: a teacher who types `mctest --help` in the folder of the last candidate's
answers must not start a test, which would empty results.txt. Each argument is answered without
opening a file of the folder, without connecting to the display and without a window."""

import itertools
import os

from checks import expect, expect_in
from program import Launcher
from questions import EARLIER_RESULTS, SAMPLE
from registry import scenario
from scenarios_startup import env_command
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


class StdoutTo(Launcher):
    """A launcher: the program with its stdout sent where the shell's `redirection` says."""

    def __init__(self, redirection):
        self.redirection = redirection

    def command(self, argv, env, program_env):
        return ["sh", "-c", f'exec "$0" "$@" {self.redirection}',
                *env_command(program_env, argv)], env


# (case, the redirection of stdout, the error stderr names). A caller that keeps the text (a
# packaging script, `mctest --version > file`) must not take a failed write for an empty answer.
FAILED_OUTPUTS = [
    ("full-disk", ">/dev/full", "No space left on device"),
    ("closed", ">&-", "Bad file descriptor"),
]


@scenario("arguments-output-fails")
def arguments_output_fails(ctx):
    program = os.path.basename(ctx.exe)
    for (case, redirection, error), args in itertools.product(FAILED_OUTPUTS,
                                                               (["--help"], ["--version"])):
        what = f"{args[0]} {case}"
        run = ctx.program(SAMPLE, launcher=StdoutTo(redirection), name=f"{case}{args[0]}")
        run.args = args
        expect(run.start().wait(), 1, f"{what}: exit code")
        expect(run.stderr(), f"{program}: write error: {error}\n", f"{what}: stderr")
