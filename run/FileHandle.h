// An owned file descriptor: move-only, closed by its destructor, which never throws.
#pragma once

#include <sys/stat.h>

#include <utility>

namespace mctest {

class TFileHandle {
 public:
  TFileHandle() = default;
  explicit TFileHandle(int fd) noexcept : fd_(fd) {}
  TFileHandle(TFileHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  TFileHandle& operator=(TFileHandle&& other) noexcept;
  ~TFileHandle();

  int Get() const noexcept { return fd_; }
  bool IsOpen() const noexcept { return fd_ >= 0; }
  // Closes now; the errno of a failed close, or 0. Never retried: after EINTR the fd is gone.
  int Close() noexcept;

 private:
  int fd_ = -1;
};

// Takes `fd`, fresh from an open, fills `st` and, for a regular file, takes a non-blocking lock of
// `lockKind` (LOCK_SH or LOCK_EX; see FileLock.h). Devices and FIFOs stay unlocked: a lock on
// /dev/null would be one for every program on the machine. Throws EInOutError: the open's code when
// `fd` is -1 (with errno still set by the open), or the sharing error when another program holds a
// conflicting lock. A file system without locks is used unlocked.
TFileHandle LockOpened(int fd, int lockKind, struct stat& st);

// LockOpened of `path` opened relative to the current directory.
TFileHandle OpenLocked(const char* path, int flags, int lockKind, struct stat& st);

}  // namespace mctest
