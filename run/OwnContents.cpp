#include "OwnContents.h"

#include <unistd.h>

#include <cerrno>

#include "IoError.h"

namespace mctest {

bool TOwnContents::Holds(const TFileLook& named, off_t size, bool sameTime) const noexcept {
  return cutBackOwed_ || (named.size == size && (!sameTime || named.SameTimeAs(left_)));
}

void TOwnContents::Synced(off_t end, const TFileLook& named) noexcept {
  end_ = end;
  left_ = named;
}

void TOwnContents::Remember(int fd) {
  if (!LookAt(fd, "", left_)) throw EInOutError::FromErrno(errno);
}

void TOwnContents::RememberFailedWrite(int fd) noexcept {
  TFileLook now;
  if (LookAt(fd, "", now) && now.size == end_) left_ = now;
}

void TOwnContents::CutBack(int fd) {
  if (::ftruncate(fd, end_) != 0) throw EInOutError::FromErrno(errno);
  if (::lseek(fd, end_, SEEK_SET) < 0) throw EInOutError::FromErrno(errno);
  if (::fdatasync(fd) != 0 && errno != EINVAL) throw EInOutError::FromErrno(errno);
  cutBackOwed_ = false;
  Remember(fd);
}

}  // namespace mctest
