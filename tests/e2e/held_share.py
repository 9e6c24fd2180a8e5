"""A FUSE view of a folder whose writes and syncs wait while a hold file exists, as a hard NFS
mount waits for a server that is away: the test makes the file and removes it to let them go.
Single-threaded, so every other request waits behind a held one, as on such a mount.

    held_share.py FOLDER MOUNT HOLD_FILE   (stays in the foreground until unmounted)"""

import os
import sys
import time

import fuse

fuse.fuse_python_api = (0, 2)

POLL_SECONDS = 0.02


def _held(hold_file):
    while os.path.exists(hold_file):
        time.sleep(POLL_SECONDS)


class HeldShare(fuse.Fuse):
    def __init__(self, folder, hold_file, *args, **kw):
        super().__init__(*args, **kw)
        self.folder = folder
        share = self

        class File:
            def __init__(self, path, flags, *mode):
                self.fd = os.open(share.real(path), flags, *mode)

            def read(self, length, offset):
                return os.pread(self.fd, length, offset)

            def write(self, buf, offset):
                _held(hold_file)
                return os.pwrite(self.fd, buf, offset)

            def fsync(self, datasync):
                _held(hold_file)
                (os.fdatasync if datasync else os.fsync)(self.fd)

            def flush(self):
                pass

            def release(self, flags):
                os.close(self.fd)

            def fgetattr(self):
                return os.fstat(self.fd)

            def ftruncate(self, length):
                os.ftruncate(self.fd, length)

        self.file_class = File

    def real(self, path):
        return os.path.join(self.folder, path.lstrip("/"))

    def getattr(self, path):
        return os.lstat(self.real(path))

    def readdir(self, path, offset):
        for name in (".", "..", *os.listdir(self.real(path))):
            yield fuse.Direntry(name)

    def truncate(self, path, length):
        os.truncate(self.real(path), length)

    def unlink(self, path):
        os.unlink(self.real(path))

    def rename(self, old, new):
        os.rename(self.real(old), self.real(new))

    def chmod(self, path, mode):
        os.chmod(self.real(path), mode)

    def utime(self, path, times):
        os.utime(self.real(path), times)

    def utimens(self, path, accessed, modified):
        os.utime(self.real(path), ns=(accessed.tv_sec * 10**9 + accessed.tv_nsec,
                                      modified.tv_sec * 10**9 + modified.tv_nsec))

    def access(self, path, mode):
        if not os.access(self.real(path), mode):
            return -13  # EACCES

    def statfs(self):
        return os.statvfs(self.folder)


def main():
    folder, mount, hold_file = sys.argv[1:4]
    share = HeldShare(os.path.abspath(folder), os.path.abspath(hold_file),
                      usage="held_share.py FOLDER MOUNT HOLD_FILE")
    share.multithreaded = False
    share.parse(args=[mount, "-f"], errex=1)
    share.main()


if __name__ == "__main__":
    main()
