#include "ResultFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <string>
#include <utility>

#include "IoError.h"
#include "TrustedLink.h"

namespace mctest {
namespace {

// O_NONBLOCK keeps a FIFO without a reader from hanging the start, and a FIFO or device whose
// reader has stopped from hanging a write; a disk file is written blocking. A disk file is opened
// for reading too where the user may read it: smbnetfs cuts a file back only through such a
// descriptor. A FIFO so opened would be its own reader.
constexpr int kOpenFlags = O_WRONLY | O_NONBLOCK | O_NOCTTY;
constexpr int kDiskFileFlags = O_RDWR | O_NONBLOCK | O_NOCTTY;
constexpr int kRefreshFlags = O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC;
constexpr decltype(statfs::f_type) kFuseMagic = 0x65735546;  // FUSE_SUPER_MAGIC

void Check(int result) {
  if (result != 0) throw EInOutError::FromErrno(errno);
}

// The folder the two names are looked up in, held for the whole open; O_PATH needs no read right
// on it.
TFileHandle OpenCurrentDirectory() {
  TFileHandle dir(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir.IsOpen()) throw EInOutError::FromErrno(errno);
  return dir;
}

// Makes a new file's directory entry durable, so a crash cannot lose the file itself. A folder
// that may be written but not listed (a drop box, 0300) cannot be opened to sync: there the entry
// is left to the file system's own time.
void SyncDirectory(const TFileHandle& dir) {
  const TFileHandle readable(::openat(dir.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!readable.IsOpen() && errno == EACCES) return;
  if (!readable.IsOpen()) throw EInOutError::FromErrno(errno);
  if (::fsync(readable.Get()) != 0 && errno != EINVAL) throw EInOutError::FromErrno(errno);
}

// Opening a Unix socket fails with ENXIO, as does a FIFO without a reader; only the first is a file
// of the wrong kind.
bool IsSocket(int dir, const char* name) {
  const int openError = errno;
  struct stat st {};
  const bool socket = ::fstatat(dir, name, &st, 0) == 0 && S_ISSOCK(st.st_mode);
  errno = openError;
  return socket;
}

// A non-blocking exclusive flock of `file`: 0, or the errno of the refusal. A file system without
// locks gives another errno than EWOULDBLOCK, and is used unlocked.
int TryLock(const TFileHandle& file) {
  while (::flock(file.Get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

bool SameFile(const struct stat& a, dev_t dev, ino_t ino) {
  return a.st_dev == dev && a.st_ino == ino;
}

// The file that stands under kName in `dir`, opened for writing as OpenFollowingTrustedLink opens
// it: -1 with errno set where it may not be.
int OpenExisting(int dir) {
  struct stat st {};
  if (::fstatat(dir, TResultFile::kName, &st, 0) == 0 && S_ISREG(st.st_mode)) {
    const int fd = OpenFollowingTrustedLink(dir, TResultFile::kName, kDiskFileFlags);
    if (fd >= 0 || errno != EACCES) return fd;  // else one the user may only write
  }
  return OpenFollowingTrustedLink(dir, TResultFile::kName, kOpenFlags);
}

// A file opened for reading that is no disk file took the place of one after the look.
bool ReadableNonDiskFile(int fd, const struct stat& st) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_ACCMODE) == O_RDWR && !S_ISREG(st.st_mode);
}

// What `name` in the folder `dir` (with "", the file `dir` itself) is now, asked of the file
// system: a network share must not answer from what it saw before. False with errno set.
bool LookAt(int dir, const char* name, TFileLook& look) {
  struct statx st {};
  const int flags = AT_STATX_FORCE_SYNC | (*name == '\0' ? AT_EMPTY_PATH : 0);
  if (::statx(dir, name, flags, STATX_INO | STATX_SIZE | STATX_MTIME, &st) != 0) return false;
  look = {::makedev(st.stx_dev_major, st.stx_dev_minor), static_cast<ino_t>(st.stx_ino),
          static_cast<off_t>(st.stx_size), st.stx_mtime.tv_sec, st.stx_mtime.tv_nsec};
  return true;
}

bool SameTime(const TFileLook& a, const TFileLook& b) {
  return a.mtimeSec == b.mtimeSec && a.mtimeNsec == b.mtimeNsec;
}

// A name that leads nowhere is the file gone; any other failure to look is told as it is.
[[noreturn]] void ThrowLookFailure(int err) {
  if (err == ENOENT || err == ENOTDIR) throw EInOutError(kResultFileGone);
  throw EInOutError::FromErrno(err);
}

// A descriptor that a network share no longer knows: sshfs after a reconnect, NFS after a
// server-side replace.
bool MayBeDead(int code) {
  return code == kForeignErrnoBase + EIO || code == kForeignErrnoBase + ESTALE;
}

// The path that leads to the folder `dir` now, empty when none does for this user (the folder was
// deleted, lies outside the root, or a folder on the way may not be entered).
std::string PathOf(const TFileHandle& dir) {
  char path[PATH_MAX];
  struct stat held {};
  struct stat atPath {};
  if (::getcwd(path, sizeof path) == nullptr || path[0] != '/' || ::fstat(dir.Get(), &held) != 0 ||
      ::stat(path, &atPath) != 0 || !SameFile(atPath, held.st_dev, held.st_ino)) {
    return "";
  }
  return path;
}

}  // namespace

TResultFile::TResultFile() : dir_(OpenCurrentDirectory()), folderPath_(PathOf(dir_)) {
  const int fd =
      ::openat(dir_.Get(), kName, kDiskFileFlags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0 && errno == EEXIST) {
    const int existing = OpenExisting(dir_.Get());
    if (existing < 0 && errno == ENXIO && IsSocket(dir_.Get(), kName)) {
      throw EInOutError(kWrongFileKind);
    }
    Prepare(existing, false);
    return;
  }
  struct stat made {};
  if (fd >= 0 && ::fstat(fd, &made) != 0) made = {};
  try {
    Prepare(fd, true);
  } catch (...) {
    // A failed start leaves no file behind: the one made here goes while its name leads to it.
    struct stat named {};
    if (fd >= 0 && ::fstatat(dir_.Get(), kName, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        SameFile(named, made.st_dev, made.st_ino)) {
      ::unlinkat(dir_.Get(), kName, 0);
    }
    throw;
  }
}

// Takes `fd`, fresh from the open of kName (-1 with errno set where the open failed), checks and
// locks it, and empties a disk file that was there before.
void TResultFile::Prepare(int fd, bool created) {
  struct stat st {};
  file_ = LockOpened(fd, LOCK_EX, st);
  if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode) && !S_ISCHR(st.st_mode)) {
    throw EInOutError(kWrongFileKind);
  }
  if (ReadableNonDiskFile(file_.Get(), st)) throw EInOutError(kWrongFileKind);
  // Root may write any file; one that nobody may write is still not for the program to empty.
  if (!created && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    throw EInOutError(kAccessDenied);
  }
  fileDev_ = st.st_dev;
  fileIno_ = st.st_ino;
  durable_ = S_ISREG(st.st_mode);
  struct statfs fs {};
  cachedNames_ = durable_ && ::fstatfs(file_.Get(), &fs) == 0 && fs.f_type == kFuseMagic;
  if (durable_) {
    const int flags = ::fcntl(file_.Get(), F_GETFL);
    Check(flags < 0 ? -1 : ::fcntl(file_.Get(), F_SETFL, flags & ~O_NONBLOCK));
    if (!created) Check(::ftruncate(file_.Get(), 0));
    Remember();
  }
  if (created) SyncDirectory(dir_);
}

// After the program changed the disk file: what it left, for the checks before the next write.
void TResultFile::Remember() {
  if (!LookAt(file_.Get(), "", left_)) throw EInOutError::FromErrno(errno);
}

void TResultFile::WriteLine(TTextLine text) {
  text.append("\r\n");
  pending_.push_back(std::move(text));
  Flush();
}

void TResultFile::Flush() {
  if (pending_.empty()) return;
  try {
    try {
      FlushOnce();
    } catch (const EInOutError&) {
      if (!deadHandle_ || !Reopen()) throw;
      FlushOnce();
    }
  } catch (const EInOutError& e) {
    lost_ = lost_ || e.ErrorCode() == kResultFileGone;
    throw;
  }
  lost_ = false;
}

// On a disk file a line leaves the queue only once a sync has taken it: a network share (sshfs,
// NFS) may take the write into its cache and lose it at the sync, so a failed sync is a failed
// write of every line since the last good one.
void TResultFile::FlushOnce() {
  deadHandle_ = false;
  CheckName(syncedEnd_, true);
  if (torn_) {
    try {
      CutBack();
    } catch (const EInOutError& e) {
      deadHandle_ = MayBeDead(e.ErrorCode());
      throw;
    }
  }
  off_t end = syncedEnd_;
  while (written_ < pending_.size()) {
    const std::string& line = pending_[written_];
    const ssize_t n = ::write(file_.Get(), line.data() + partWritten_, line.size() - partWritten_);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) FailWrite(IoCodeFromErrno(errno));
    if (n == 0) FailWrite(kNoSpaceLeft);  // nothing taken: the device is full
    partWritten_ += static_cast<std::size_t>(n);
    if (partWritten_ < line.size()) continue;
    partWritten_ = 0;
    if (durable_) {
      ++written_;
      end += static_cast<off_t>(line.size());
    } else {
      pending_.pop_front();  // what a FIFO or a device took has gone to its reader
    }
  }
  if (written_ == 0) return;
  if (::fdatasync(file_.Get()) != 0 && errno != EINVAL) FailWrite(IoCodeFromErrno(errno));
  // The name may have been moved to another file, or the file changed, while the lines went in.
  try {
    left_ = CheckName(end, false);
  } catch (const EInOutError& e) {
    FailWrite(e.ErrorCode());
  }
  syncedEnd_ = end;
  linesInFile_ += written_;
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(written_));
  written_ = 0;
}

// sshfs answers a look at a name from a cache of its own for many seconds, so that a file emptied
// on the server would still show the size it had; opening the name makes it ask the server. The
// file stays as it is: no lock, no byte, no change of its times. Failing that (a link, a file
// that may not be opened so), the look is the cache's.
void TResultFile::RefreshName() const {
  for (const int access : {O_RDONLY, O_WRONLY}) {
    if (TFileHandle(::openat(dir_.Get(), kName, access | kRefreshFlags)).IsOpen()) return;
    if (errno != EACCES) return;
  }
}

// Through the held folder, as the file was opened, and through the folder's path, which a person
// would use to find the file. A disk file must also be `size` bytes long and, with `sameTime`,
// unchanged since the program left it. Returns what the name leads to.
TFileLook TResultFile::CheckName(off_t size, bool sameTime) const {
  if (cachedNames_) RefreshName();
  TFileLook named;
  if (!LookAt(dir_.Get(), kName, named)) ThrowLookFailure(errno);
  if (named.dev != fileDev_ || named.ino != fileIno_) throw EInOutError(kResultFileGone);
  // A cut-back still to be made leaves the file longer, by the program's own bytes.
  if (durable_ && !torn_ && (named.size != size || (sameTime && !SameTime(named, left_)))) {
    throw EInOutError(kResultFileGone);
  }
  if (folderPath_.empty()) return named;
  struct stat folder {};
  if (::fstat(dir_.Get(), &folder) != 0) throw EInOutError::FromErrno(errno);
  struct stat atPath {};
  if (::stat(folderPath_.c_str(), &atPath) != 0) ThrowLookFailure(errno);
  if (!SameFile(atPath, folder.st_dev, folder.st_ino)) throw EInOutError(kResultFileGone);
  return named;
}

// The file under the name opened anew in place of a dead descriptor, as the start opens it, where
// it holds just what was written; false, changing nothing, where it does not or cannot be opened.
// The file is never unlocked meanwhile: the new descriptor is locked before the old one goes, and
// where the old one's lock stands in its way on the same file (a share that locks on this machine
// only, such as sshfs after a reconnect), the old descriptor is kept for its lock alone.
bool TResultFile::Reopen() {
  if (!durable_) return false;
  try {
    if (cachedNames_) RefreshName();
    TFileLook named;
    if (!LookAt(dir_.Get(), kName, named) || named.size != syncedEnd_ || !SameTime(named, left_)) {
      return false;
    }
    TFileHandle fresh(OpenExisting(dir_.Get()));
    struct stat st {};
    if (!fresh.IsOpen() || ::fstat(fresh.Get(), &st) != 0) return false;
    const int lockError = TryLock(fresh);
    const bool lockedByOld = lockError == EWOULDBLOCK;
    if (lockedByOld && !SameFile(st, fileDev_, fileIno_)) return false;  // another copy's lock
    const int flags = ::fcntl(fresh.Get(), F_GETFL);
    if (!S_ISREG(st.st_mode) || st.st_size != syncedEnd_ || flags < 0 ||
        ::fcntl(fresh.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0 ||
        ::lseek(fresh.Get(), syncedEnd_, SEEK_SET) != syncedEnd_) {
      return false;
    }
    TFileHandle old = std::exchange(file_, std::move(fresh));
    if (!lockedByOld) {
      lock_ = TFileHandle();
    } else if (!lock_.IsOpen()) {
      lock_ = std::move(old);
    }
    fileDev_ = st.st_dev;
    fileIno_ = st.st_ino;
    torn_ = false;
    return true;
  } catch (const EInOutError&) {
    return false;
  }
}

// In a disk file what was written since the last good sync is cut off again, so the file never
// ends in half an answer and the next try writes those lines whole. What a FIFO or a device took
// has gone to its reader: there the rest of the line follows at the next try.
void TResultFile::FailWrite(int code) {
  // Where nothing went in, the descriptor itself may be what failed; a failed sync is a loss.
  deadHandle_ = MayBeDead(code) && written_ == 0 && partWritten_ == 0;
  if (durable_ && written_ == 0 && partWritten_ == 0) {
    RememberOwnFailure();
  } else if (durable_) {
    written_ = 0;
    partWritten_ = 0;
    torn_ = true;
    try {
      CutBack();
    } catch (const EInOutError&) {
      // torn_ stays set: the next write cuts back first. The write's own error is the one to tell.
    }
  }
  throw EInOutError(code);
}

// ext4 and btrfs change a file's modification time at a write that fails with ENOSPC and takes
// nothing: where the file is as long as the program left it, the new time is the program's own.
// A descriptor that cannot be looked at leaves the old look, to be checked as it is.
void TResultFile::RememberOwnFailure() {
  TFileLook now;
  if (LookAt(file_.Get(), "", now) && now.size == syncedEnd_) left_ = now;
}

void TResultFile::CutBack() {
  Check(::ftruncate(file_.Get(), syncedEnd_));
  if (::lseek(file_.Get(), syncedEnd_, SEEK_SET) < 0) throw EInOutError::FromErrno(errno);
  if (::fdatasync(file_.Get()) != 0 && errno != EINVAL) throw EInOutError::FromErrno(errno);
  torn_ = false;
  Remember();
}

void TResultFile::Close() {
  if (!file_.IsOpen()) {
    if (closeError_ != 0) throw EInOutError::FromErrno(closeError_);
    return;
  }
  Flush();
  if (!lock_.IsOpen()) lock_ = TFileHandle(::fcntl(file_.Get(), F_DUPFD_CLOEXEC, 0));
  closeError_ = file_.Close();
  if (closeError_ != 0) throw EInOutError::FromErrno(closeError_);
}

}  // namespace mctest
