#include "TrustedLink.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "FileHandle.h"

namespace mctest {

int OpenFollowingTrustedLink(int dir, const char* name, int flags) {
  const int fd = ::openat(dir, name, flags | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0 || errno != ELOOP) return fd;
  const TFileHandle link(::openat(dir, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat linkStat {};
  struct stat dirStat {};
  if (!link.IsOpen() || ::fstat(link.Get(), &linkStat) != 0 || ::fstat(dir, &dirStat) != 0) {
    return -1;
  }
  if (!S_ISLNK(linkStat.st_mode)) {
    errno = ELOOP;  // no longer the link that the first open met
    return -1;
  }
  if (linkStat.st_uid != ::geteuid() && linkStat.st_uid != dirStat.st_uid) {
    errno = EACCES;
    return -1;
  }
  char target[PATH_MAX];
  const ssize_t size = ::readlinkat(link.Get(), "", target, sizeof target);
  if (size < 0) return -1;
  if (static_cast<std::size_t>(size) == sizeof target) {
    errno = ENAMETOOLONG;
    return -1;
  }
  target[size] = '\0';
  // Resolved from the link's own folder, as the kernel resolves a relative link.
  return ::openat(dir, target, flags | O_CLOEXEC);
}

}  // namespace mctest
