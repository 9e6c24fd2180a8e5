"""The kiosk script against what can meet it on an exam terminal: its arguments, a test still
running in the folder, a name taken between its look and its move, and another user who races it
with a link to their own folder under the name it is about to take."""

import ctypes
import errno
import os
import signal
import stat
import subprocess
import threading

from checks import expect, expect_in
import kiosk_guide
import namespaces
from kiosk_guide import VERSION
from program import Launcher
from questions import SAMPLE
from registry import Skip, scenario
from scenarios_kiosk import EARLIER, STAMP, folder_files, install_kiosk_script, started_with
from waiting import wait_for
from wayland import unprivileged

KEPT = f"results-{STAMP}.txt"
NEXT = f"results-{STAMP}-2.txt"
NOBODY = 65534

# (case, arguments, exit code, what stdout holds, what stderr holds).
ARGUMENTS = [
    ("help", ["--help"], 0, "Usage: mctest-kiosk [--help | --version]", ""),
    ("version", ["--version"], 0, f"mctest-kiosk {VERSION.decode()}\n", ""),
    ("unknown-option", ["-h"], 2, "", "unexpected argument '-h'"),
    ("a-file-name", ["results.txt"], 2, "", "unexpected argument 'results.txt'"),
    ("an-empty-argument", [""], 2, "", "unexpected argument ''"),
    ("help-with-more", ["--help", "--version"], 2, "", "unexpected argument '--version'"),
    ("version-with-more", ["--version", "x"], 2, "", "unexpected argument 'x'"),
]


def kiosk(bin_dir, folder, *args, env=None, timeout=60):
    """Runs the kiosk script installed by install_kiosk_script in `folder`."""
    script = os.path.join(bin_dir, "mctest-kiosk")
    return subprocess.run([script, *args], cwd=folder, env=env, capture_output=True, text=True,
                          timeout=timeout)


def entries(folder):
    """The folder's entries: a file's bytes, None for a link, a folder's sorted names. An entry
    that another process takes away meanwhile is left out."""
    out = {}
    for name in os.listdir(folder):
        path = os.path.join(folder, name)
        try:
            if os.path.islink(path):
                out[name] = None
            elif os.path.isdir(path):
                out[name] = sorted(os.listdir(path))
            else:
                fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW)
                with open(fd, "rb") as f:
                    out[name] = f.read()
        except (FileNotFoundError, IsADirectoryError, NotADirectoryError):
            pass  # a link of another user's, come or gone meanwhile
        except OSError as error:
            if error.errno != errno.ELOOP:
                raise
    return out


def folder_with(path, files):
    os.makedirs(path)
    for name, data in files.items():
        with open(os.path.join(path, name), "wb") as f:
            f.write(data)
    return path


@scenario("kiosk-script-arguments")
def script_arguments(ctx):
    # An argument only asks about the script: results.txt is not moved and no test starts.
    bin_dir = os.path.join(ctx.workdir, "bin")
    _, found, env = install_kiosk_script(bin_dir)
    for case, args, code, out, err in ARGUMENTS:
        folder = folder_with(os.path.join(ctx.workdir, case), {"results.txt": EARLIER})
        done = kiosk(bin_dir, folder, *args, env=env)
        expect(done.returncode, code, f"{case}: exit code")
        expect_in(out, done.stdout, f"{case}: stdout")
        expect_in(err, done.stderr, f"{case}: stderr")
        if code == 0:
            expect(done.stderr, "", f"{case}: stderr")
        else:
            expect(done.stdout, "", f"{case}: stdout")
            expect(len(done.stderr.splitlines()), 1, f"{case}: lines on stderr")
        expect(folder_files(folder), {"results.txt": EARLIER}, f"{case}: the folder's files")
        expect(started_with(found), None, f"{case}: what the program found (it must not start)")


@scenario("kiosk-script-names-a-folder-as-it-is")
def script_names_a_folder_as_it_is(ctx):
    # A backslash in the folder's path, which echo would take for an escape.
    bin_dir = os.path.join(ctx.workdir, "bin")
    _, found, env = install_kiosk_script(bin_dir)
    folder = folder_with(os.path.join(ctx.workdir, r"exam\new\c"), {"results.txt": EARLIER})
    done = kiosk(bin_dir, folder, env=env)
    expect(done.returncode, 0, "exit code")
    expect(done.stderr, f"mctest-kiosk: the earlier answers are in {folder}/{KEPT}\n", "stderr")
    expect(started_with(found), [KEPT], "what the program found at its start")


@scenario("kiosk-script-leaves-a-running-test-alone")
def script_leaves_a_running_test_alone(ctx):
    # A second start in the folder of a running test: its results.txt, locked by the program,
    # stays where it is with the answers still to come, and no second test starts.
    bin_dir = os.path.join(ctx.workdir, "bin")
    _, found, env = install_kiosk_script(bin_dir)
    with ctx.x() as x:
        for answered in (0, 1):
            run = x.program(SAMPLE, name=f"answered-{answered}").start()
            win = x.window(run)
            win.begin(SAMPLE)
            expected = win.answer_blocks(SAMPLE, [2] * answered)
            before = folder_files(run.cwd), os.stat(run.path("results.txt")).st_ino
            done = kiosk(bin_dir, run.cwd, env=env)
            what = f"with {answered} answers written"
            expect(done.returncode, 1, f"{what}: exit code")
            expect(done.stderr, f"mctest-kiosk: a test is running in {run.cwd} (it holds "
                   "results.txt); nothing is moved or started\n", f"{what}: stderr")
            expect(started_with(found), None, f"{what}: what a second program found")
            expect((folder_files(run.cwd), os.stat(run.path("results.txt")).st_ino), before,
                   f"{what}: the folder's files and results.txt's inode")
            # The running test still writes where its answers are kept.
            expected = win.answer_blocks(SAMPLE, [3], first=answered + 1, before=expected)
            run.send(signal.SIGTERM)
            expect(run.wait(), 0, f"{what}: exit code after SIGTERM")
            # Once the test has ended, its answers are kept by the next start.
            done = kiosk(bin_dir, run.cwd, env=env)
            expect(done.returncode, 0, f"{what}: exit code of a start after the test")
            expect(started_with(found), ["base.in", KEPT], f"{what}: what the next start found")
            expect(folder_files(run.cwd)[KEPT], expected, f"{what}: the answers kept")
            os.remove(found)


# A stand-in mv(1) that gives the name it is to move to (its last argument) to someone else just
# before the move, once: what another process in the folder may do between the look and the move.
TAKING_MV = """#!/bin/sh
for last; do :; done
if [ ! -e "$TAKEN_ONCE" ]; then
  : > "$TAKEN_ONCE"
  {take}
fi
exec /bin/mv "$@"
"""

# (case, the shell code that takes the name "$last", what the folder holds under it afterwards:
#  bytes, or None for a link). Each time the planted entry stays as it is, and the answers go to
# the next free name.
TAKEN_NAMES = [
    ("by-a-file", "printf 'planted' > \"$last\"", b"planted"),
    ("by-a-dangling-link", "ln -s gone \"$last\"", None),
    ("by-a-link-to-a-folder", "ln -s lair \"$last\"", None),
]


@scenario("kiosk-script-name-taken-before-the-move")
def script_name_taken_before_the_move(ctx):
    for case, take, planted in TAKEN_NAMES:
        bin_dir = os.path.join(ctx.workdir, case, "bin")
        _, found, env = install_kiosk_script(bin_dir)
        mv = os.path.join(bin_dir, "mv")
        with open(mv, "w") as f:
            f.write(TAKING_MV.format(take=take))
        os.chmod(mv, 0o755)
        env = dict(env, TAKEN_ONCE=os.path.join(ctx.workdir, case, "taken"))
        folder = folder_with(os.path.join(ctx.workdir, case, "test"), {"results.txt": EARLIER})
        os.mkdir(os.path.join(folder, "lair"))
        done = kiosk(bin_dir, folder, env=env)
        expect(done.returncode, 0, f"{case}: exit code")
        expect(done.stderr, f"mctest-kiosk: the earlier answers are in {folder}/{NEXT}\n",
               f"{case}: stderr")
        expect(entries(folder), {KEPT: planted, NEXT: EARLIER, "lair": []},
               f"{case}: the folder's entries (the planted one, the answers, the linked folder)")
        expect(started_with(found), sorted([KEPT, NEXT, "lair"]),
               f"{case}: what the program found at its start")


RACE_STARTS = 300

# Another user's side of the race: its own folder, open to all, and a link to it that it renames
# under the kiosk's next name and back as fast as it can, until told to stop.
RACER = """
import os, sys
folder, lair, name, stop = sys.argv[1:]
os.mkdir(lair)
os.chmod(lair, 0o777)
link = os.path.join(folder, "racer-link")
os.symlink(lair, link)
kept = os.path.join(folder, name)
while not os.path.exists(stop):
    try:
        os.rename(link, kept)
        os.rename(kept, link)
    except OSError:
        pass  # the name is the candidate's file, which the sticky folder keeps from others
"""


def as_another_user(argv):
    """`argv` run as a user other than this one: nobody for root; for a normal user one of its
    subordinate ids, in a user namespace where it is root (/etc/subuid)."""
    if os.geteuid() == 0:
        return ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", *argv]
    # Asked first: an unshare(1) that the kernel refuses may leave a helper holding its output.
    refused = namespaces.user_namespace_refused()
    if refused:
        raise Skip(f"another user takes root or a user namespace, which the kernel refuses this "
                   f"process (in a chroot, say): {os.strerror(refused)}")
    return ["unshare", "--user", "--map-root-user", "--map-auto",
            "setpriv", "--reuid=1000", "--regid=1000", "--clear-groups", *argv]


@scenario("kiosk-script-races-another-users-link", timeout=300)
def script_races_another_users_link(ctx):
    # A folder that others may write (sticky, as /tmp): the answers must never be moved into a
    # folder that another user's link leads to, whichever moment the link comes and goes.
    folder = os.path.join(ctx.workdir, "shared")
    os.makedirs(folder)
    os.chmod(folder, 0o1777)
    lair = os.path.join(ctx.workdir, "lair")
    stop = os.path.join(ctx.workdir, "stop")
    os.chmod(ctx.workdir, 0o1777)  # where the other user makes its folder
    bin_dir = os.path.join(ctx.workdir, "bin")
    _, found, env = install_kiosk_script(bin_dir)
    racer = subprocess.Popen(as_another_user(["/usr/bin/python3", "-c", RACER, folder, lair,
                                              KEPT, stop]), stderr=subprocess.PIPE, text=True)
    try:
        def racing():
            if racer.poll() is not None:
                raise Skip(f"no other user to race with: {racer.stderr.read().strip()}")
            return os.path.isdir(lair)
        wait_for(racing, 30, "the other user's folder")
        later_names = 0
        for start in range(1, RACE_STARTS + 1):
            answers = f"answers of start {start}\r\n".encode()
            with open(os.path.join(folder, "results.txt"), "wb") as f:
                f.write(answers)
            done = kiosk(bin_dir, folder, env=env)
            what = f"start {start}"
            expect(done.returncode, 0, f"{what}: exit code; stderr {done.stderr!r}")
            expect(os.listdir(lair), [], f"{what}: the other user's folder")
            mine = {name: data for name, data in entries(folder).items() if data}
            expect(list(mine.values()), [answers], f"{what}: the candidate's files")
            kept = next(iter(mine))
            expect_in(f"the earlier answers are in {folder}/{kept}", done.stderr, f"{what}")
            expect("results.txt" in started_with(found), False,
                   f"{what}: results.txt at the program's start")
            later_names += kept != KEPT
            os.remove(os.path.join(folder, kept))
            os.remove(found)
        print(f"{later_names} of {RACE_STARTS} starts found {KEPT} taken by the link")
    finally:
        with open(stop, "w"):
            pass
        racer.wait(30)


# (results.txt's mode, exit code, whether it is moved). A file the user may write but not read is
# the program's to empty, so it is kept like any other; one it may do neither with cannot be seen
# to be free of a running test, so nothing starts.
RESULT_MODES = [
    (0o200, 0, True),
    (0o000, 1, False),
]


@scenario("kiosk-script-results-it-may-not-read")
@unprivileged
def script_results_it_may_not_read(ctx):
    bin_dir = os.path.join(ctx.workdir, "bin")
    _, found, env = install_kiosk_script(bin_dir)
    for mode, code, moved in RESULT_MODES:
        what = f"results.txt of mode {mode:04o}"
        folder = folder_with(os.path.join(ctx.workdir, f"{mode:04o}"), {"results.txt": EARLIER})
        os.chmod(os.path.join(folder, "results.txt"), mode)
        done = kiosk(bin_dir, folder, env=env)
        expect(done.returncode, code, f"{what}: exit code; stderr {done.stderr!r}")
        expect(sorted(os.listdir(folder)), [KEPT if moved else "results.txt"],
               f"{what}: the folder's files")
        expect(started_with(found), [KEPT] if moved else None,
               f"{what}: what the program found at its start")
        if moved:
            os.remove(found)


SWAP_STARTS = 100
RENAME_EXCHANGE = 2  # renameat2(2): the two names trade places at once
_libc = ctypes.CDLL(None, use_errno=True)


def _swap_until(stop, a, b):
    """Trades the names `a` and `b` as fast as it can until `stop` is set."""
    while not stop.is_set():
        _libc.renameat2(-100, a.encode(), -100, b.encode(), RENAME_EXCHANGE)  # AT_FDCWD


def _regular_files(folder):
    """The bytes of each regular file in `folder`, never opening anything else."""
    out = []
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        if stat.S_ISREG(os.lstat(path).st_mode):
            with open(path, "rb") as f:
                out.append(f.read())
    return out


# results.txt's mode and the FIFO's: a file the kiosk may read and write, only read, or only
# write, which it opens each its own way.
SWAP_MODES = [0o644, 0o444, 0o200]


@scenario("kiosk-script-results-swapped-with-a-fifo", timeout=300)
@unprivileged
def script_results_swapped_with_a_fifo(ctx):
    # Anyone who may write the folder can trade results.txt for a FIFO between the kiosk's look
    # and its open, as often as they like: an open that waits for the FIFO's other end would keep
    # the test from ever starting. Each start ends at once, the program starts, and the answers
    # are kept.
    bin_dir = os.path.join(ctx.workdir, "bin")
    _, found, env = install_kiosk_script(bin_dir)
    for mode in SWAP_MODES:
        for start in range(1, SWAP_STARTS + 1):
            what = f"mode {mode:04o}, start {start}"
            folder = folder_with(os.path.join(ctx.workdir, f"{mode:04o}-{start}"),
                                 {"results.txt": EARLIER})
            results, fifo = os.path.join(folder, "results.txt"), os.path.join(folder, "fifo")
            os.mkfifo(fifo)
            for path in (results, fifo):
                os.chmod(path, mode)
            stop = threading.Event()
            swapper = threading.Thread(target=_swap_until, args=(stop, results, fifo))
            swapper.start()
            try:
                done = kiosk(bin_dir, folder, env=env, timeout=10)
            except subprocess.TimeoutExpired:
                raise AssertionError(f"{what}: the kiosk still waits after 10 s") from None
            finally:
                stop.set()
                swapper.join()
            expect(done.returncode, 0, f"{what}: exit code; stderr {done.stderr!r}")
            expect(started_with(found) is not None, True, f"{what}: the program started")
            if mode & 0o400:  # the answers are still there, under one name or another
                expect(_regular_files(folder), [EARLIER], f"{what}: the regular files' bytes")
            os.remove(found)


class ThroughKiosk(Launcher):
    """A launcher: the built program started by the kiosk script beside it."""

    def __init__(self, bin_dir):
        self.bin_dir = bin_dir

    def command(self, argv, env, program_env):
        kiosk_guide.make_bin(self.bin_dir, argv[0], program_env,
                             os.path.join(self.bin_dir, "env.txt"))
        return [os.path.join(self.bin_dir, "mctest-kiosk")], env


@scenario("kiosk-script-hands-the-folder-over-unlocked")
def script_hands_the_folder_over_unlocked(ctx):
    # The kiosk's look at the lock ends before the test starts: a results.txt left where it is
    # (empty) is the program's to lock, as is a new one.
    with ctx.x() as x:
        for case, before in (("empty", b""), ("with-answers", EARLIER)):
            run = x.program(SAMPLE, launcher=ThroughKiosk(os.path.join(ctx.workdir, case)),
                            name=case)
            run.write("results.txt", before)
            win = x.window(run.start())
            win.begin(SAMPLE)
            expected = win.answer_blocks(SAMPLE, [2])
            run.send(signal.SIGTERM)
            expect(run.wait(), 0, f"{case}: exit code after SIGTERM")
            expect(run.results(), expected, f"{case}: results.txt")
