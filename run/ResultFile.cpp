#include "ResultFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

#include "IoError.h"
#include "TrustedLink.h"

namespace mctest {
namespace {

// O_NONBLOCK keeps a FIFO without a reader from hanging the start, and a FIFO or device whose
// reader has stopped from hanging a write; a disk file is written blocking.
constexpr int kOpenFlags = O_WRONLY | O_NONBLOCK | O_NOCTTY;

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

bool SameFile(const struct stat& a, dev_t dev, ino_t ino) {
  return a.st_dev == dev && a.st_ino == ino;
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
  bool created = true;
  int fd =
      ::openat(dir_.Get(), kName, kOpenFlags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0 && errno == EEXIST) {
    created = false;
    fd = OpenFollowingTrustedLink(dir_.Get(), kName, kOpenFlags);
    if (fd < 0 && errno == ENXIO && IsSocket(dir_.Get(), kName)) throw EInOutError(kWrongFileKind);
  }
  struct stat st {};
  file_ = LockOpened(fd, LOCK_EX, st);
  if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode) && !S_ISCHR(st.st_mode)) {
    throw EInOutError(kWrongFileKind);
  }
  // Root may write any file; one that nobody may write is still not for the program to empty.
  if (!created && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    throw EInOutError(kAccessDenied);
  }
  fileDev_ = st.st_dev;
  fileIno_ = st.st_ino;
  durable_ = S_ISREG(st.st_mode);
  if (durable_) {
    const int flags = ::fcntl(file_.Get(), F_GETFL);
    Check(flags < 0 ? -1 : ::fcntl(file_.Get(), F_SETFL, flags & ~O_NONBLOCK));
    Check(::ftruncate(file_.Get(), 0));
  }
  if (created) SyncDirectory(dir_);
}

void TResultFile::WriteLine(TTextLine text) {
  text.append("\r\n");
  pending_.push_back(std::move(text));
  Flush();
}

// On a disk file a line leaves the queue only once a sync has taken it: a network share (sshfs,
// NFS) may take the write into its cache and lose it at the sync, so a failed sync is a failed
// write of every line since the last good one.
void TResultFile::Flush() {
  if (pending_.empty()) return;
  CheckName();
  if (torn_) CutBack();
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
    } else {
      pending_.pop_front();  // what a FIFO or a device took has gone to its reader
    }
  }
  if (written_ == 0) return;
  if (::fdatasync(file_.Get()) != 0 && errno != EINVAL) FailWrite(IoCodeFromErrno(errno));
  for (; written_ > 0; --written_) {
    syncedEnd_ += static_cast<off_t>(pending_.front().size());
    pending_.pop_front();
  }
}

// Through the held folder, as the file was opened, and through the folder's path, which a person
// would use to find the file.
void TResultFile::CheckName() const {
  struct stat named {};
  if (::fstatat(dir_.Get(), kName, &named, 0) != 0 || !SameFile(named, fileDev_, fileIno_)) {
    throw EInOutError(kResultFileGone);
  }
  struct stat folder {};
  struct stat atPath {};
  if (!folderPath_.empty() &&
      (::fstat(dir_.Get(), &folder) != 0 || ::stat(folderPath_.c_str(), &atPath) != 0 ||
       !SameFile(atPath, folder.st_dev, folder.st_ino))) {
    throw EInOutError(kResultFileGone);
  }
}

// In a disk file what was written since the last good sync is cut off again, so the file never
// ends in half an answer and the next try writes those lines whole. What a FIFO or a device took
// has gone to its reader: there the rest of the line follows at the next try.
void TResultFile::FailWrite(int code) {
  if (durable_ && (written_ > 0 || partWritten_ > 0)) {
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

void TResultFile::CutBack() {
  Check(::ftruncate(file_.Get(), syncedEnd_));
  if (::lseek(file_.Get(), syncedEnd_, SEEK_SET) < 0) throw EInOutError::FromErrno(errno);
  if (::fdatasync(file_.Get()) != 0 && errno != EINVAL) throw EInOutError::FromErrno(errno);
  torn_ = false;
}

void TResultFile::Close() {
  if (!file_.IsOpen()) return;
  int failure = 0;
  try {
    Flush();
  } catch (const EInOutError& e) {
    failure = e.ErrorCode();
  }
  lock_ = TFileHandle(::fcntl(file_.Get(), F_DUPFD_CLOEXEC, 0));
  const int closeError = file_.Close();
  if (failure != 0) throw EInOutError(failure);
  if (closeError != 0) throw EInOutError::FromErrno(closeError);
}

}  // namespace mctest
