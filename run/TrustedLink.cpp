#include "TrustedLink.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "FileHandle.h"

namespace mctest {
namespace {

bool BelongsToUserOrFolderOwner(const struct stat& entry, const struct stat& dir) {
  return entry.st_uid == ::geteuid() || entry.st_uid == dir.st_uid;
}

// The file `fd` that stands under the name itself, checked as the header says; one that cannot be
// looked at is not shown to be trusted.
int KeepIfTrusted(int fd, const struct stat& dirStat) {
  if (fd < 0 || (dirStat.st_mode & (S_IWGRP | S_IWOTH)) == 0) return fd;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && BelongsToUserOrFolderOwner(st, dirStat) && st.st_nlink <= 1) {
    return fd;
  }
  ::close(fd);
  errno = EACCES;
  return -1;
}

}  // namespace

int OpenFollowingTrustedLink(int dir, const char* name, int flags) {
  struct stat dirStat {};
  if (::fstat(dir, &dirStat) != 0) return -1;
  const int fd = ::openat(dir, name, flags | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0 || errno != ELOOP) return KeepIfTrusted(fd, dirStat);
  const TFileHandle link(::openat(dir, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat linkStat {};
  if (!link.IsOpen() || ::fstat(link.Get(), &linkStat) != 0) return -1;
  if (!S_ISLNK(linkStat.st_mode)) {
    errno = ELOOP;  // no longer the link that the first open met
    return -1;
  }
  if (!BelongsToUserOrFolderOwner(linkStat, dirStat)) {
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
