"""results.txt on a network share: sshfs, whose writes go into its queue and whose full disk
behind them shows only at the sync, as NFS does too; whose file under the name is replaced on the
server, where the client's inode number stays the same; and whose connection drops. The share is
this machine's own: an sshd on 127.0.0.1 that the scenario starts and stops, exporting a folder
(a small tmpfs where it must fill up). The sync failure, injected with libfiu, stays to the end of
a run. A bindfs view of the folder stands in for a second machine on the same home."""

import contextlib
import errno
import itertools
import os
import pwd
import shutil
import signal
import socket
import subprocess
from collections import namedtuple

import faults
import namespaces
import session
from checks import expect, expect_in
from form import expect_refused_start
from children import die_with_parent, stop
from questions import CRLF, SAMPLE, answer_line, make
from registry import Skip, scenario
from scenarios_faults import NOT_WRITTEN, expect_finish_failure
from scenarios_reliability import _fill, _long_answer, _small_tmpfs
from scenarios_result_name import NAME_GONE_BOX
from tracing import Strace
from waiting import wait_for

SYNC_FAILED_BOX = "I/O error 1005."  # EIO: how sshfs reports the write the server refused

# A mount: its path, and a call that cuts every connection to the sshd (as a server restart or a
# network that drops does), which sshfs started with `reconnect` makes again at its next request.
Share = namedtuple("Share", "mount drop_connections")


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _keys(folder, name):
    path = os.path.join(folder, name)
    subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", path], check=True)
    return path


def _started(argv, log, env=None, may_mount=False):
    def prepare():
        die_with_parent()
        if may_mount:
            namespaces.may_mount()
    with open(log, "wb") as out:
        return subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=out, stderr=out, env=env,
                                start_new_session=True, preexec_fn=prepare)


@contextlib.contextmanager
def _sshd(folder):
    """An sshd of the scenario's own on 127.0.0.1 (its keys and configuration in `folder`) that
    lets this user in with a key made for it: (port, the client's key). Run by a normal user, it
    can let in no one else, and needs nothing of root's."""
    host, client = _keys(folder, "host_key"), _keys(folder, "client_key")
    port = _free_port()
    config = os.path.join(folder, "sshd_config")
    with open(config, "w") as f:
        f.write(f"ListenAddress 127.0.0.1\nPort {port}\nHostKey {host}\n"
                f"AuthorizedKeysFile {client}.pub\nPermitRootLogin prohibit-password\n"
                "PasswordAuthentication no\nKbdInteractiveAuthentication no\nUsePAM no\n"
                "StrictModes no\nPidFile none\nSubsystem sftp internal-sftp\n")
    argv = ["/usr/sbin/sshd", "-D", "-e", "-f", config]
    if os.geteuid() == 0:
        # Root's sshd insists on an empty /run/sshd; it gets one in a mount namespace of its own,
        # so the machine's /run stays as it is.
        argv = ["unshare", "--mount", "sh", "-c",
                'mount -t tmpfs tmpfs /run && mkdir /run/sshd && exec "$@"', "sshd", *argv]
    sshd = _started(argv, os.path.join(folder, "sshd.log"))
    try:
        def listening():
            if sshd.poll() is not None:
                raise RuntimeError(f"sshd ended with {sshd.returncode}; see sshd.log")
            with socket.socket() as s:
                return s.connect_ex(("127.0.0.1", port)) == 0
        wait_for(listening, 30, "sshd to listen")
        yield port, client, sshd.pid
    finally:
        stop(sshd)


def _kill_descendants(pid):
    """The sshd's own processes, one for each connection it serves (not the sshd itself)."""
    for child in session.descendants(pid):
        with contextlib.suppress(ProcessLookupError):
            os.kill(child, signal.SIGKILL)


@contextlib.contextmanager
def _sshfs_share(folder, exported, options=""):
    """`exported` mounted through sshfs (with `options` added to its -o) from an sshd of the
    scenario's own: a Share. It must be called in mounts of the scenario's own
    (namespaces.own_mounts), where sshfs, even a normal user's, mounts FUSE itself and the scenario
    unmounts it."""
    missing = [t for t in ("/usr/sbin/sshd", "sshfs", "unshare", "ssh-keygen")
               if shutil.which(t) is None]
    if missing or not os.path.exists("/dev/fuse"):
        raise Skip(f"no sshfs share here: missing {missing or '/dev/fuse'}")
    os.makedirs(folder)
    mount = os.path.join(folder, "mnt")
    os.makedirs(mount)
    home = os.path.join(folder, "home")  # ssh's own HOME, so the user's ~/.ssh plays no part
    os.makedirs(home, mode=0o700)
    with _sshd(folder) as (port, key, sshd):
        user = pwd.getpwuid(os.geteuid()).pw_name
        with _fuse_server(["sshfs", "-f", "-F", "/dev/null", "-p", str(port), "-o",
                           f"IdentityFile={key},StrictHostKeyChecking=no,"
                           "UserKnownHostsFile=/dev/null,BatchMode=yes" + options,
                           f"{user}@127.0.0.1:{exported}", mount],
                          mount, os.path.join(folder, "sshfs.log"),
                          env=dict(os.environ, HOME=home)):
            yield Share(mount, lambda: _kill_descendants(sshd))


@contextlib.contextmanager
def _fuse_server(argv, mount, log, env=None):
    """A FUSE server (sshfs, bindfs) started in the foreground on `mount`, for the context's
    length, in mounts of the scenario's own."""
    server = _started(argv, log, env=env, may_mount=True)
    try:
        def mounted():
            if server.poll() is not None:
                raise RuntimeError(f"{argv[0]} ended with {server.returncode}; see {log}")
            return os.path.ismount(mount)
        wait_for(mounted, 30, f"the {argv[0]} mount")
        yield
    finally:
        if os.path.ismount(mount):  # not when it never came, or when the server has died
            namespaces.unmount(mount)
        stop(server)


@scenario("results-on-a-full-sshfs-share")
def full_sshfs_share(ctx):
    # Each long answer needs pages the full tmpfs has not got; sshfs takes the write and reports
    # the loss at the sync. The answer stays queued and the file is cut back to the answers synced;
    # once space is free the next press writes it in its place. Full again to the end, the last
    # long answer is never written, and the exit code says so.
    first, second, fourth = (_long_answer(f"A{k}", 6000) for k in (1, 2, 4))
    base = make(["Q1", first, "b1", "c1"], ["Q2", second, "b2", "c2"], ["Q3", "a3", "b3", "c3"],
                ["Q4", fourth, "b4", "c4"])
    exported = os.path.join(ctx.workdir, "export")
    with _small_tmpfs(exported, "256k"), \
            _sshfs_share(os.path.join(ctx.workdir, "sshfs"), exported) as share:
        share = share.mount
        on_disk = os.path.join(exported, "results.txt")

        def disk():
            with open(on_disk, "rb") as f:
                return f.read()
        filler = os.path.join(exported, "filler")
        with ctx.x() as x:
            run = x.program(base, cwd=share)
            win = x.window(run.start())
            win.press()
            win.wait_shown("Q1", "A1 b1 c1")
            win.press()
            win.wait_shown("Q2", "A2 b2 c2")
            wait_for(lambda: disk() == first + CRLF, 60, "the first answer on the share's disk")
            _fill(filler)
            win.press()
            win.expect_box(SYNC_FAILED_BOX)
            win.wait_shown("Q3", "a3 b3 c3")
            expect(disk(), first + CRLF, "the share's disk after the failed sync")
            os.remove(filler)
            win.press()  # the queued second answer first, then block 3's
            win.wait_shown("Q4", "A4 b4 c4")
            expected = first + CRLF + second + CRLF + b"a3" + CRLF
            expect(disk(), expected, "the share's disk once space was free")
            _fill(filler)
            for _ in range(4):  # block 4's answer, then the empty blocks 5 to 7 behind it
                win.press()
                win.expect_box(SYNC_FAILED_BOX)
            win.press()  # block 8: the end, with block 4's answer and four more unwritten
            expect_finish_failure(run, win, SYNC_FAILED_BOX.rstrip("."))
            expect(disk(), expected, "the share's disk at the end")


@scenario("fault-fdatasync-fails-to-the-end")
def fdatasync_fails(ctx):
    # Every sync fails after its write went through: each answer from then on stays queued and is
    # cut off the file again, each press says so, and the end exits 1 with results.txt holding only
    # what a sync took.
    fiu = faults.Fiu(ctx)
    with ctx.x() as x:
        run, win = x.open(SAMPLE, launcher=fiu)
        win.begin(SAMPLE)
        expected = win.answer_blocks(SAMPLE, [1])
        fiu.fail(run.pid, faults.FDATASYNC, errno.EIO)
        for k in range(2, 8):
            win.answer("2")
            win.press()
            win.expect_box(SYNC_FAILED_BOX)
            win.wait_block(SAMPLE, k + 1)
            expect(run.results(), expected, f"results.txt after the failed sync of block {k}")
        win.press()
        expect_finish_failure(run, win, SYNC_FAILED_BOX.rstrip("."))
    expect(run.results(), expected, "results.txt")


@contextlib.contextmanager
def _shares(ctx):
    """Opens sshfs shares of plain folders, each in its own sshd: a call of (name, options) that
    gives a context of (the exported folder, its Share)."""
    namespaces.own_mounts(ctx.workdir)

    @contextlib.contextmanager
    def share(name, options=""):
        exported = os.path.join(ctx.workdir, f"export-{name}")
        os.makedirs(exported)
        with _sshfs_share(os.path.join(ctx.workdir, f"sshfs-{name}"), exported, options) as s:
            yield exported, s
    yield share


# sshfs as it comes, and as a careful user mounts a home: reconnecting, the connection watched,
# no directory cache.
MOUNT_OPTIONS = [("plain", ""), ("careful", ",reconnect,ServerAliveInterval=15,dir_cache=no")]


def _expect_lost(run, lost, what):
    """A run ended by SIGTERM with answers unwritten: exit code 1, and stderr names each lost
    answer by its text."""
    run.send(signal.SIGTERM)
    expect(run.wait(), 1, f"{what}: exit code")
    expect_in(NOT_WRITTEN, run.stderr(), f"{what}: stderr")
    for k, number in lost:
        text = answer_line(SAMPLE, k, number).rstrip(CRLF).decode()
        expect_in(f'Question {k}: "{text}"\n', run.stderr(), f"{what}: stderr")


def _saved_over(path):
    shutil.copyfile(path, path + ".new")  # an editor, a sync tool or a second client
    os.rename(path + ".new", path)


def _emptied(path):
    os.truncate(path, 0)


SERVER_SIDE_CHANGES = [("saved-over", _saved_over), ("emptied", _emptied)]


@scenario("results-on-sshfs-changed-on-the-server")
def changed_on_the_server(ctx):
    # After the first answer results.txt is saved over (a copy renamed onto it) or emptied on the
    # server. sshfs gives the name the inode number it had, but what the name leads to does not
    # hold what the program wrote: each press says so, no answer goes to the deleted file or past
    # the emptied one's end, and the end names the lost answers by their text.
    with _shares(ctx) as share, ctx.x() as x:
        for (name, options), (change_name, change) in itertools.product(MOUNT_OPTIONS,
                                                                         SERVER_SIDE_CHANGES):
            what = f"{name}, {change_name}"
            with share(f"{name}-{change_name}", options) as (exported, s):
                run = x.program(SAMPLE, cwd=s.mount, name=f"{name}-{change_name}")
                win = x.window(run.start())
                win.begin(SAMPLE)
                win.answer_blocks(SAMPLE, [1])
                on_server = os.path.join(exported, "results.txt")
                change(on_server)
                with open(on_server, "rb") as f:
                    left = f.read()
                for k in (2, 3):
                    win.answer("2")
                    win.press()
                    win.expect_box(NAME_GONE_BOX)
                    win.wait_block(SAMPLE, k + 1)
                    with open(on_server, "rb") as f:
                        expect(f.read(), left, f"{what}: the server's results.txt, block {k}")
                _expect_lost(run, [(2, 2), (3, 2)], what)


@scenario("results-on-sshfs-whose-connection-drops")
def connection_drops(ctx):
    # Every connection of the sshd is cut after the first answer. sshfs with `reconnect` connects
    # again at its next request, but the descriptor the program holds is dead (EIO): the file under
    # the name, which holds just what was written, is opened again, and the press records its
    # answer with no box. Plain sshfs ends with its connection, and the press tells the error that
    # happened (the share is not connected), not a file moved away.
    with _shares(ctx) as share, ctx.x() as x:
        with share("careful", MOUNT_OPTIONS[1][1]) as (exported, s):
            run = x.program(SAMPLE, cwd=s.mount, name="reconnecting")
            win = x.window(run.start())
            win.begin(SAMPLE)
            expected = win.answer_blocks(SAMPLE, [1])
            s.drop_connections()
            expected = win.answer_blocks(SAMPLE, [2, 3, 1, 2, 3, 1], first=2, before=expected)
            win.answer("2")
            win.press()
            expect(run.wait(), 0, "reconnecting: exit code")
            with open(os.path.join(exported, "results.txt"), "rb") as f:
                expect(f.read(), expected + answer_line(SAMPLE, 8, 2), "the server's results.txt")
        with share("plain") as (exported, s):
            run = x.program(SAMPLE, cwd=s.mount, name="plain")
            win = x.window(run.start())
            win.begin(SAMPLE)
            win.answer_blocks(SAMPLE, [1])
            s.drop_connections()
            win.answer("3")
            win.press()
            win.expect_box(f"I/O error {1000 + errno.ENOTCONN}.")
            _expect_lost(run, [(2, 3)], "plain")


# flock(2)'s number, as /proc/PID/syscall gives it, and the operation that takes the lock.
_FLOCK = {"x86_64": 73, "aarch64": 32}.get(os.uname().machine)
_LOCK_EX_NB = 2 | 4


def _waits_to_take_the_lock(pid):
    """Whether a thread of the program (the press's, which does the file work) is held at the
    start of a flock that takes the lock."""
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/syscall") as f:
                fields = f.read().split()
        except OSError:  # a thread that has ended
            continue
        if len(fields) > 2 and fields[0] == str(_FLOCK) and int(fields[2], 16) == _LOCK_EX_NB:
            return True
    return False


@scenario("results-stay-locked-while-opened-again-after-a-dropped-connection")
def locked_while_reopened(ctx):
    # After the connection drops the program opens results.txt again (see above) and locks the
    # new descriptor; strace holds each flock on results.txt back three seconds (it counts the
    # calls of each thread apart, and the press's thread makes none before the reopen; the
    # start's takes three seconds more), and a second copy starts while the one that locks the new
    # descriptor waits. The file must
    # be locked all along: the second copy is refused, and the first records every answer.
    if _FLOCK is None:
        raise Skip(f"flock's number on {os.uname().machine} is not known here")
    with _shares(ctx) as share, ctx.x() as x:
        with share("careful", MOUNT_OPTIONS[1][1]) as (exported, s):
            run = x.program(SAMPLE, cwd=s.mount, name="first")
            held_back = "inject=flock:delay_enter=3000000"
            run.launcher = Strace(os.path.join(ctx.workdir, "strace.log"), trace="flock",
                                  options=["-P", run.path("results.txt"), "-e", held_back])
            win = x.window(run.start())
            win.begin(SAMPLE)
            expected = win.answer_blocks(SAMPLE, [1])
            s.drop_connections()
            win.answer("2")
            win.press()
            wait_for(lambda: _waits_to_take_the_lock(run.pid), 30, "the reopen's flock")
            second = x.program(name="second", cwd=s.mount).start()
            expect_refused_start(x.screen, second, "I/O error 32.")
            expected += answer_line(SAMPLE, 2, 2)
            win.wait_block(SAMPLE, 3)
            win.wait_results(expected)
            expected = win.answer_blocks(SAMPLE, [3, 1, 2, 3, 1], first=3, before=expected)
            win.answer("2")
            win.press()
            expect(run.wait(), 0, "exit code")
            with open(os.path.join(exported, "results.txt"), "rb") as f:
                expect(f.read(), expected + answer_line(SAMPLE, 8, 2), "the server's results.txt")


@contextlib.contextmanager
def _bindfs_view(ctx, folder, options):
    """Another path to `folder`: a bindfs view of it (with `options`), as a second kiosk mounts the
    same network home, in mounts of the scenario's own."""
    if shutil.which("bindfs") is None or not os.path.exists("/dev/fuse"):
        raise Skip("no bindfs view here: bindfs or /dev/fuse is missing")
    namespaces.own_mounts(ctx.workdir)
    view = os.path.join(ctx.workdir, "view")
    os.makedirs(view)
    with _fuse_server(["bindfs", "-f", *options, folder, view], view,
                      os.path.join(ctx.workdir, "bindfs.log")):
        yield view


# bindfs that carries locks to the folder, and bindfs as it comes, whose locks stay in the view.
VIEW_OPTIONS = [("carrying-the-lock", ["--multithreaded", "--enable-lock-forwarding"]),
                ("keeping-the-lock", [])]


def second_copy_in_a_view(options, refused):
    def run_scenario(ctx):
        # At block 5 a second copy starts in another view of the folder. Where the view carries
        # the lock it is refused and the first goes on; where it cannot, the second empties the
        # file, and the first says so at each press and names every answer at the end, the four
        # the file lost as well as those that never went in.
        folder = os.path.join(ctx.workdir, "home")
        os.makedirs(folder)
        with _bindfs_view(ctx, folder, options) as view, ctx.x() as x:
            first = x.program(SAMPLE, cwd=folder)
            win = x.window(first.start())
            win.begin(SAMPLE)
            expected = win.answer_blocks(SAMPLE, [1, 2, 3, 1])
            second = x.program(name="second", cwd=view).start()
            if refused:
                expect_refused_start(x.screen, second, "I/O error 32.")
                expect(first.results(), expected, "results.txt after the refused start")
                expected = win.answer_blocks(SAMPLE, [2, 3, 1], first=5, before=expected)
                win.answer("2")
                win.press()
                expect(first.wait(), 0, "the first copy's exit code")
                expect(first.results(), expected + answer_line(SAMPLE, 8, 2), "results.txt")
                return
            x.window(second)
            second.send(signal.SIGTERM)
            expect(second.wait(), 0, "the second copy's exit code")
            expect(first.results(), b"", "results.txt after the second copy")
            for k in range(5, 8):
                win.answer("2")
                win.press()
                win.expect_box(NAME_GONE_BOX)
                win.wait_block(SAMPLE, k + 1)
            first.send(signal.SIGTERM)
            expect(first.wait(), 1, "the first copy's exit code")
            expect_in("The answers to questions 1, 2, 3, 4, 5, 6, 7 are not in results.txt.\n",
                      first.stderr(), "the first copy's stderr")
            for k in range(5, 8):
                text = answer_line(SAMPLE, k, 2).rstrip(CRLF).decode()
                expect_in(f'Question {k}: "{text}"\n', first.stderr(), "stderr")
    return run_scenario


for _name, _options in VIEW_OPTIONS:
    scenario(f"second-copy-in-a-bindfs-view-{_name}")(
        second_copy_in_a_view(_options, refused=bool(_options)))
