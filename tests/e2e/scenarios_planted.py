"""results.txt put in place by someone else, or a chain of the user's own links. In a folder that
others may write, a file or FIFO that is neither the user's nor the folder owner's, or a file with
a second name, is refused and left as it was; the user's own links are followed to their end."""

import os
import signal

import namespaces
from checks import expect
from form import expect_refused_start
from questions import SAMPLE, answer_line
from registry import scenario
from scenarios_reliability import refused_result_file

NOBODY = 65534


def _another_users_file(run):
    os.chmod(run.cwd, 0o1777)
    run.write("results.txt", b"planted\r\n")
    os.chmod(run.path("results.txt"), 0o666)  # before it is given away, as a normal user
    namespaces.give(run.path("results.txt"), NOBODY)
    return lambda: expect(run.results(), b"planted\r\n", "the planted file")


def _hard_link_to_the_users_file(run):
    os.chmod(run.cwd, 0o1777)
    notes = os.path.join(run.workdir, "notes")
    with open(notes, "wb") as f:
        f.write(b"my notes\n")
    os.link(notes, run.path("results.txt"))

    def untouched():
        with open(notes, "rb") as f:
            expect(f.read(), b"my notes\n", "the file the link shares")
    return untouched


for _name, _make in (("another-users-file-in-a-sticky-folder", _another_users_file),
                     ("hard-link-in-a-sticky-folder", _hard_link_to_the_users_file)):
    scenario(f"results-{_name}-is-refused")(refused_result_file(_make, "File access denied."))


@scenario("results-link-to-standard-output-is-followed")
def link_to_standard_output(ctx):
    # /dev/stdout is a link itself, on to /proc/self/fd/1 and the program's standard output: a
    # link of the user's is followed to its end, however many links that takes.
    with ctx.x() as x:
        run = x.program(SAMPLE)
        os.symlink("/dev/stdout", run.path("current"))
        os.symlink("current", run.path("results.txt"))
        win = x.window(run.start())
        win.begin(SAMPLE)
        win.answer("2")
        win.press()
        win.wait_block(SAMPLE, 2)  # not checked through results.txt: from here it leads to ours
        run.send(signal.SIGTERM)
        expect(run.wait(), 0, "exit code")
    with open(os.path.join(run.workdir, "stdout.txt"), "rb") as f:
        expect(f.read(), answer_line(SAMPLE, 1, 2), "standard output")
