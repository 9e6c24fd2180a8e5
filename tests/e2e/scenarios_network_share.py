"""results.txt on a network share that is full: sshfs, whose writes go into its queue and whose
full disk behind them shows only at the sync, as NFS does too. The share is this machine's own: an
sshd on 127.0.0.1 that the scenario starts and stops, exporting a small tmpfs. The same failure,
injected with libfiu, stays to the end of a run."""

import contextlib
import errno
import os
import pwd
import shutil
import socket
import subprocess

import faults
import namespaces
from checks import expect
from children import die_with_parent, stop
from questions import CRLF, SAMPLE, make
from registry import Skip, scenario
from scenarios_faults import expect_finish_failure
from scenarios_reliability import _fill, _long_answer, _small_tmpfs
from waiting import wait_for

SYNC_FAILED_BOX = "I/O error 1005."  # EIO: how sshfs reports the write the server refused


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
        yield port, client
    finally:
        stop(sshd)


@contextlib.contextmanager
def _sshfs_share(folder, exported):
    """`exported` mounted through sshfs from an sshd of the scenario's own: the mount's path. It
    must be called in mounts of the scenario's own (namespaces.own_mounts), where sshfs, even a
    normal user's, mounts FUSE itself and the scenario unmounts it."""
    missing = [t for t in ("/usr/sbin/sshd", "sshfs", "unshare", "ssh-keygen")
               if shutil.which(t) is None]
    if missing or not os.path.exists("/dev/fuse"):
        raise Skip(f"no sshfs share here: missing {missing or '/dev/fuse'}")
    os.makedirs(folder)
    mount = os.path.join(folder, "mnt")
    os.makedirs(mount)
    home = os.path.join(folder, "home")  # ssh's own HOME, so the user's ~/.ssh plays no part
    os.makedirs(home, mode=0o700)
    with _sshd(folder) as (port, key):
        user = pwd.getpwuid(os.geteuid()).pw_name
        sshfs = _started(["sshfs", "-f", "-F", "/dev/null", "-p", str(port), "-o",
                          f"IdentityFile={key},StrictHostKeyChecking=no,"
                          "UserKnownHostsFile=/dev/null,BatchMode=yes",
                          f"{user}@127.0.0.1:{exported}", mount],
                         os.path.join(folder, "sshfs.log"), env=dict(os.environ, HOME=home),
                         may_mount=True)
        try:
            def mounted():
                if sshfs.poll() is not None:
                    raise RuntimeError(f"sshfs ended with {sshfs.returncode}; see sshfs.log")
                return os.path.ismount(mount)
            wait_for(mounted, 30, "the sshfs mount")
            yield mount
        finally:
            if os.path.ismount(mount):  # not when it never came, or when sshfs has died
                namespaces.unmount(mount)
            stop(sshfs)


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
