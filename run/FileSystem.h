// The kinds of file system the result file meets whose clients need more than the usual looks:
// FUSE (sshfs), whose looks may come from a cache of its own; NFS, whose soft mounts give up; and
// SMB, whose client caches sizes, times and bytes and sends locks to the server its own way.
#pragma once

namespace mctest {

enum class TFileSystem { Other, Fuse, Nfs, Smb };

// The kind of file system `fd` lies on; Other where it cannot be told.
TFileSystem FileSystemOf(int fd);

}  // namespace mctest
