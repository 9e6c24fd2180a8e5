#include "FileLock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "FileSystem.h"

namespace mctest {
namespace {

// Far beyond any file's end, and below the largest offset an SMB lock or an off_t can name.
constexpr off_t kFarByte = off_t{1} << 62;

// The process's lock, not an open file description's (F_OFD_SETLK): the SMB client serves an open
// of a file with the flags of one it has open already from that one's handle on the server, even
// for another mount of the share over the same connection, and takes two open file descriptions'
// locks on one handle as one owner's, so a second copy's would be granted. A second process's
// lock it refuses there too.
int TryFarByteLock(int fd) {
  struct flock range {};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  range.l_start = kFarByte;
  range.l_len = 1;
  return ::fcntl(fd, F_SETLK, &range);
}

}  // namespace

int TryLock(int fd, int lockKind) noexcept {
  const bool farByte = lockKind == LOCK_EX && FileSystemOf(fd) == TFileSystem::Smb;
  while ((farByte ? TryFarByteLock(fd) : ::flock(fd, lockKind | LOCK_NB)) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

bool IsLockConflict(int err) noexcept { return err == EWOULDBLOCK || err == EACCES; }

}  // namespace mctest
