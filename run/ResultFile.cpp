#include "ResultFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <new>
#include <string>
#include <utility>

#include "FileLock.h"
#include "FileSystem.h"
#include "IoError.h"
#include "ServerListing.h"
#include "TrustedLink.h"

namespace mctest {
namespace {

// O_NONBLOCK keeps a FIFO without a reader from hanging the start, and a FIFO or device whose
// reader has stopped from hanging a write; a disk file is written blocking. A disk file is opened
// for reading too where the user may read it: smbnetfs cuts a file back only through such a
// descriptor. A FIFO so opened would be its own reader.
constexpr int kOpenFlags = O_WRONLY | O_NONBLOCK | O_NOCTTY;
constexpr int kDiskFileFlags = O_RDWR | O_NONBLOCK | O_NOCTTY;
// How long a share found not answering counts as gone for the end: the end comes right after the
// last press's try (with a screen reader, the window stays 1.5 s to tell the end), and a new try
// would wait out the mount's whole timeout once more.
constexpr auto kUnansweredFor = std::chrono::seconds(5);

void Check(int result) {
  if (result != 0) throw EInOutError::FromErrno(errno);
}

// Makes a new file's directory entry durable, so a crash cannot lose the file itself. A folder
// that may be written but not listed (a drop box, 0300) cannot be opened to sync: there the entry
// is left to the file system's own time.
void SyncDirectory(int dir) {
  const TFileHandle readable(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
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

// On FUSE (sshfs), whose looks at a name may come from a cache of its own.
bool OnFuse(int fd) { return FileSystemOf(fd) == TFileSystem::Fuse; }

// A descriptor that a network share no longer knows: sshfs after a reconnect, NFS after a
// server-side replace.
bool MayBeDead(int code) {
  return code == kForeignErrnoBase + EIO || code == kForeignErrnoBase + ESTALE;
}

// What a soft NFS mount gives once the server has not answered for the mount's whole timeout
// (ETIMEDOUT with its softerr option).
bool NotAnswered(int code) {
  return code == kForeignErrnoBase + EIO || code == kForeignErrnoBase + ETIMEDOUT;
}

}  // namespace

TResultFile::TResultFile() : name_(kName) {
  const int fd = ::openat(name_.Dir(), kName,
                          kDiskFileFlags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0 && errno == EEXIST) {
    const int existing = OpenExisting(name_.Dir());
    if (existing < 0 && errno == ENXIO && IsSocket(name_.Dir(), kName)) {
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
    if (fd >= 0 && ::fstatat(name_.Dir(), kName, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        SameFile(named, made.st_dev, made.st_ino)) {
      ::unlinkat(name_.Dir(), kName, 0);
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
  durable_ = S_ISREG(st.st_mode);
  const TFileSystem kind = durable_ ? FileSystemOf(file_.Get()) : TFileSystem::Other;
  name_.Follow(st, kind == TFileSystem::Fuse);
  onNfs_ = kind == TFileSystem::Nfs;
  onSmb_ = kind == TFileSystem::Smb;
  if (durable_) {
    const int flags = ::fcntl(file_.Get(), F_GETFL);
    Check(flags < 0 ? -1 : ::fcntl(file_.Get(), F_SETFL, flags & ~O_NONBLOCK));
    if (!created) Check(::ftruncate(file_.Get(), 0));
    own_.Remember(file_.Get());
    if (onSmb_) LearnListing(st);
  }
  if (created) SyncDirectory(name_.Dir());
}

void TResultFile::WriteLine(TTextLine&& text) {
  text.append("\r\n");
  try {
    pending_.push_back(std::move(text));
  } catch (...) {
    text.resize(text.size() - 2);
    throw;
  }
  try {
    Flush();
  } catch (const std::bad_alloc&) {
    // No memory to tell a failed write by: the line stays queued, as after any failure, and the
    // next WriteLine or Close tries it again and tells what goes wrong then.
  }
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
    lastError_ = e.ErrorCode();
    unansweredAt_ = onNfs_ && NotAnswered(lastError_) ? Clock::now() : Clock::time_point();
    throw;
  }
  lost_ = false;
  unansweredAt_ = {};
}

// On a disk file a line leaves the queue only once a sync has taken it: a network share (sshfs,
// NFS) may take the write into its cache and lose it at the sync, so a failed sync is a failed
// write of every line since the last good one.
void TResultFile::FlushOnce() {
  deadHandle_ = false;
  CheckName(own_.End(), true, synced_);
  // Once the file was found gone, the listing comes first too: a file deleted or saved over on an
  // SMB server's disk takes no more writes, not even the cut-back owed, which Samba fails there.
  if (lost_) CheckListing();
  if (own_.CutBackOwed()) {
    try {
      own_.CutBack(file_.Get());
    } catch (const EInOutError& e) {
      deadHandle_ = MayBeDead(e.ErrorCode());
      throw;
    }
  }
  off_t end = own_.End();
  TContentHash contents = synced_;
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
      if (onSmb_) contents.Add(line);  // only an SMB share's bytes are read back
    } else {
      pending_.pop_front();  // what a FIFO or a device took has gone to its reader
    }
  }
  if (written_ == 0) return;
  if (::fdatasync(file_.Get()) != 0 && errno != EINVAL) FailWrite(IoCodeFromErrno(errno));
  // The name may have been moved to another file, or the file changed, while the lines went in.
  // The listing, a look that takes longer the fuller the folder, is taken once a press, here: it
  // tells a deletion made before the lines went in as well as one made meanwhile.
  try {
    const TFileLook named = CheckName(end, false, contents);
    CheckListing();
    own_.Synced(end, named);
  } catch (const EInOutError& e) {
    FailWrite(e.ErrorCode());
  }
  synced_ = contents;
  linesInFile_ += written_;
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(written_));
  written_ = 0;
}

// What the name leads to, where that is the file, the folder is still under its path, and a disk
// file is as the program left it, `size` bytes long and, with `sameTime`, unchanged since; on an
// SMB share, whose looks may come from the client's cache, the server also holds just `contents`.
// While a cut-back is owed the file may hold more of the program's own bytes.
TFileLook TResultFile::CheckName(off_t size, bool sameTime, const TContentHash& contents) const {
  const TFileLook named = name_.Check();
  if (durable_ && !own_.Holds(named, size, sameTime)) throw EInOutError(kResultFileGone);
  if (onSmb_ && !own_.CutBackOwed() && !ServerHolds(name_.Dir(), kName, named, contents)) {
    throw EInOutError(kResultFileGone);
  }
  return named;
}

// Where the server lists the file under the number the client gives it (cifs's serverino, its
// default), a later listing that gives the name another number is another file.
void TResultFile::LearnListing(const struct stat& st) {
  ino_t listed = 0;
  ListsName(name_.Dir(), kName, listed);
  listedIno_ = listed == st.st_ino ? listed : 0;
}

// On an SMB share, whether the server's disk still holds the file under the name, which the looks
// at the name cannot tell.
void TResultFile::CheckListing() const {
  if (!onSmb_) return;
  ino_t listed = 0;
  if (!ListsName(name_.Dir(), kName, listed) ||
      (listedIno_ != 0 && listed != 0 && listed != listedIno_)) {
    throw EInOutError(kResultFileGone);
  }
}

// The file under the name opened anew in place of a dead descriptor, as the start opens it, where
// it holds just what was written; false, changing nothing, where it does not or cannot be opened.
// The file is never unlocked meanwhile: the new descriptor is locked before the old one goes, and
// where the old one's lock stands in its way on the same file (a share that locks on this machine
// only, such as sshfs after a reconnect), the old descriptor is kept for its lock alone.
bool TResultFile::Reopen() {
  if (!durable_) return false;
  try {
    TFileLook named;
    if (!name_.Look(named) || !own_.IsAsLeft(named)) return false;
    TFileHandle fresh(OpenExisting(name_.Dir()));
    struct stat st {};
    if (!fresh.IsOpen() || ::fstat(fresh.Get(), &st) != 0) return false;
    const bool lockedByOld = IsLockConflict(TryLock(fresh.Get(), LOCK_EX));
    if (lockedByOld && !name_.Follows(st)) return false;  // another copy's lock
    const int flags = ::fcntl(fresh.Get(), F_GETFL);
    const off_t end = own_.End();
    if (!S_ISREG(st.st_mode) || st.st_size != end || flags < 0 ||
        ::fcntl(fresh.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0 ||
        ::lseek(fresh.Get(), end, SEEK_SET) != end) {
      return false;
    }
    TFileHandle old = std::exchange(file_, std::move(fresh));
    if (!lockedByOld) {
      lock_ = TFileHandle();
    } else if (!lock_.IsOpen()) {
      lock_ = std::move(old);
    }
    name_.Follow(st, OnFuse(file_.Get()));
    if (onSmb_) LearnListing(st);
    own_.Reopened();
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
    own_.RememberFailedWrite(file_.Get());
  } else if (durable_) {
    written_ = 0;
    partWritten_ = 0;
    own_.OweCutBack();
    try {
      own_.CutBack(file_.Get());
    } catch (const EInOutError&) {
      // Still owed: the next write cuts back first. The write's own error is the one to tell.
    }
  }
  throw EInOutError(code);
}

void TResultFile::Close() {
  if (!file_.IsOpen()) {
    if (closeError_ != 0) throw EInOutError::FromErrno(closeError_);
    return;
  }
  // Right after a try the share did not answer, another would only wait its timeout out again:
  // the lines stay pending, and a later Close tries them.
  if (!pending_.empty() && unansweredAt_ != Clock::time_point() &&
      Clock::now() - unansweredAt_ < kUnansweredFor) {
    throw EInOutError(lastError_);
  }
  Flush();
  // On an SMB share the client drops the process's byte-range locks on a file handle when the
  // process closes any descriptor of it, a duplicate too; every line is synced already, so the
  // close could tell nothing more: the file stays open, and locked, until the object goes.
  if (onSmb_) return;
  if (!lock_.IsOpen()) lock_ = TFileHandle(::fcntl(file_.Get(), F_DUPFD_CLOEXEC, 0));
  closeError_ = file_.Close();
  if (closeError_ != 0) throw EInOutError::FromErrno(closeError_);
}

}  // namespace mctest
