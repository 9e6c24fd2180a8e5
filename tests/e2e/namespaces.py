"""What only root may set up, set up by a normal user too: a file system mounted for the scenario
alone, a file or link that belongs to another user. A normal user gets both through user namespaces,
which the kernel refuses to a chrooted process."""

import contextlib
import ctypes
import os
import signal
import subprocess
import tempfile

from registry import Skip

_CLONE_NEWNS = 0x00020000
_CLONE_NEWUSER = 0x10000000
_MS_REC = 0x4000
_MS_PRIVATE = 1 << 18
_MNT_DETACH = 2
_CAP_SYS_ADMIN = 21
_PR_CAP_AMBIENT, _PR_CAP_AMBIENT_RAISE = 47, 2
_CAP_VERSION_3 = 0x20080522
_libc = ctypes.CDLL(None, use_errno=True)


class _CapHeader(ctypes.Structure):
    _fields_ = [("version", ctypes.c_uint32), ("pid", ctypes.c_int)]


class _CapData(ctypes.Structure):
    _fields_ = [("effective", ctypes.c_uint32), ("permitted", ctypes.c_uint32),
                ("inheritable", ctypes.c_uint32)]


def _check(result, what):
    if result != 0:
        error = ctypes.get_errno()
        raise OSError(error, f"{what}: {os.strerror(error)}")


def _write(path, text):
    with open(path, "w") as f:
        f.write(text)


def _mount_point_of(path):
    path = os.path.realpath(path)
    while not os.path.ismount(path):
        path = os.path.dirname(path)
    return path


def own_mounts(path):
    """Gives this process (it must have one thread) mounts of its own at `path`, which nobody
    else sees and which end with it. A normal user becomes the root of a new user namespace in
    which it is only itself, its ids mapped to themselves: what it starts runs as the user, without
    privileges. The mount that holds `path` stops sharing new mounts with the caller's (in a chroot
    "/" is no mount point, so not all of them can)."""
    uid, gid = os.geteuid(), os.getegid()
    try:
        _check(_libc.unshare(_CLONE_NEWNS | (0 if uid == 0 else _CLONE_NEWUSER)), "unshare")
        if uid != 0:
            _write("/proc/self/uid_map", f"{uid} {uid} 1")
            _write("/proc/self/setgroups", "deny")  # a gid map by a normal user needs it
            _write("/proc/self/gid_map", f"{gid} {gid} 1")
        holder = _mount_point_of(path)
        _check(_libc.mount(b"none", holder.encode(), None, _MS_REC | _MS_PRIVATE, None),
               f"mount --make-rprivate {holder}")
    except OSError as error:
        raise Skip(f"this process may not have mounts of its own: {error}") from None


def may_mount():
    """For Popen's preexec_fn, in a process that own_mounts gave mounts of its own: the program it
    starts may mount there too (a FUSE file system, say), as root's may. A normal user's program
    would lose the user namespace's rights at exec; as an ambient capability it keeps the one it
    needs, and only in that namespace."""
    if os.geteuid() == 0:
        return
    header, data = _CapHeader(_CAP_VERSION_3, 0), (_CapData * 2)()
    _check(_libc.capget(ctypes.byref(header), data), "capget")
    data[0].inheritable |= 1 << _CAP_SYS_ADMIN
    _check(_libc.capset(ctypes.byref(header), data), "capset")
    _check(_libc.prctl(_PR_CAP_AMBIENT, _PR_CAP_AMBIENT_RAISE, _CAP_SYS_ADMIN, 0, 0),
           "prctl PR_CAP_AMBIENT_RAISE")


def mount_tmpfs(path, size):
    """A tmpfs of `size` on `path`, in this process's own mounts."""
    _check(_libc.mount(b"tmpfs", path.encode(), b"tmpfs", 0, f"size={size}".encode()),
           f"mount -t tmpfs {path}")


def unmount(path):
    """Lazily: a program may still have its directory open when the scenario fails."""
    _check(_libc.umount2(path.encode(), _MNT_DETACH), f"umount -l {path}")


def give(path, uid):
    """Makes the file or link `path` (not what a link names) belong to the user `uid` (and its
    group), another user than this one. A normal user hands it to its own subordinate ids
    (/etc/subuid), in a user namespace in which it is root and those are 1 and up."""
    if os.geteuid() == 0:
        os.lchown(path, uid, uid)
    else:
        _give_in_user_namespace(path, uid)


def _give_in_user_namespace(path, uid):
    refused = user_namespace_refused()
    if refused:
        raise Skip("giving a file another owner takes root or a user namespace, which the kernel "
                   f"refuses this process (in a chroot, say): {os.strerror(refused)}")
    # Where unshare(1) fails after forking its helper (util-linux 2.41), the helper waits on: the
    # output goes to a file, not a pipe the helper holds, and the helper ends with its group.
    with tempfile.TemporaryFile(dir=os.path.dirname(path)) as output:
        unshare = subprocess.Popen(["unshare", "--user", "--map-root-user", "--map-auto",
                                    "chown", "--no-dereference", f"{uid}:{uid}", path],
                                   stdin=subprocess.DEVNULL, stdout=output, stderr=output,
                                   start_new_session=True)
        try:
            code = unshare.wait(60)
        except subprocess.TimeoutExpired:
            code = "none within 60 s"
        finally:
            with contextlib.suppress(ProcessLookupError):
                os.killpg(unshare.pid, signal.SIGKILL)
            unshare.wait()
        output.seek(0)
        said = output.read().decode(errors="replace").strip()
    if code != 0:
        raise Skip(f"giving a file another owner takes root or a user namespace with "
                   f"subordinate ids (exit status {code}): {said}")


def user_namespace_refused():
    """The errno with which the kernel refuses this process a user namespace, or 0; asked in a
    child, which the namespace would change for good."""
    pid = os.fork()
    if pid == 0:
        os._exit(0 if _libc.unshare(_CLONE_NEWUSER) == 0 else ctypes.get_errno())
    return os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1])
