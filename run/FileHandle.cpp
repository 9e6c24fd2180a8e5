#include "FileHandle.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "FileLock.h"
#include "IoError.h"

namespace mctest {

TFileHandle& TFileHandle::operator=(TFileHandle&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

TFileHandle::~TFileHandle() { Close(); }

int TFileHandle::Close() noexcept {
  if (fd_ < 0) return 0;
  // fd_ is already -1 when close runs, so a second Close, or the destructor after it, returns 0
  // and cannot hit a reused number.
  const int result = ::close(std::exchange(fd_, -1));
  return result == 0 || errno == EINTR ? 0 : errno;
}

TFileHandle LockOpened(int fd, int lockKind, struct stat& st) {
  TFileHandle file(fd);
  if (!file.IsOpen() || ::fstat(file.Get(), &st) != 0) throw EInOutError::FromErrno(errno);
  if (S_ISREG(st.st_mode) && IsLockConflict(TryLock(file.Get(), lockKind))) {
    throw EInOutError(kSharingViolation);
  }
  return file;
}

TFileHandle OpenLocked(const char* path, int flags, int lockKind, struct stat& st) {
  return LockOpened(::open(path, flags | O_CLOEXEC | O_NOCTTY, 0666), lockKind, st);
}

}  // namespace mctest
