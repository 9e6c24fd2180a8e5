// The lock that keeps a second copy of the program off a file it uses. On most file systems it is
// an flock(2). An SMB share takes flock as a byte-range lock over the whole file, and the server's
// byte-range locks are mandatory: an exclusive one there would stop every other client (the
// teacher's) from reading the file, and the program's own reads past the client's cache. So an
// exclusive lock on SMB is a byte-range lock on one byte far beyond any file's end, which no read
// or write ever reaches; the server still refuses a second one. A shared lock stays whole there:
// others may read the file and not write it, which is what a shared lock is for.
#pragma once

namespace mctest {

// A non-blocking lock of the regular file `fd`, `lockKind` LOCK_SH or LOCK_EX: 0, or the errno of
// the failure.
int TryLock(int fd, int lockKind) noexcept;

// Whether `err`, from TryLock, is a lock refused because another holds one: EWOULDBLOCK, or
// EACCES, the SMB client's answer to the server's "lock not granted". Any other errno means the
// file system has no such locks (NFS without its lock service: ENOLCK; others EOPNOTSUPP, EINVAL),
// and the file is used unlocked.
bool IsLockConflict(int err) noexcept;

}  // namespace mctest
