#include "ResultFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "IoError.h"

namespace mctest {
namespace {

// O_NONBLOCK keeps a FIFO without a reader from hanging the start; it is cleared once open.
constexpr int kOpenFlags = O_WRONLY | O_NONBLOCK;

// Makes the new file's directory entry durable, so a crash cannot lose the file itself.
void SyncCurrentDirectory() {
  TFileHandle dir(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.IsOpen()) throw EInOutError::FromErrno(errno);
  if (::fsync(dir.Get()) != 0 && errno != EINVAL) throw EInOutError::FromErrno(errno);
}

void Check(int result) {
  if (result != 0) throw EInOutError::FromErrno(errno);
}

}  // namespace

TResultFile::TResultFile() {
  bool created = true;
  struct stat st {};
  try {
    file_ = OpenLocked(kName, kOpenFlags | O_CREAT | O_EXCL, LOCK_EX, st);
  } catch (const EInOutError& e) {
    if (e.ErrorCode() != IoCodeFromErrno(EEXIST)) throw;
    created = false;
    file_ = OpenLocked(kName, kOpenFlags, LOCK_EX, st);
  }
  if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode) && !S_ISCHR(st.st_mode)) {
    throw EInOutError(kWrongFileKind);
  }
  const int flags = ::fcntl(file_.Get(), F_GETFL);
  Check(flags < 0 ? -1 : ::fcntl(file_.Get(), F_SETFL, flags & ~O_NONBLOCK));
  durable_ = S_ISREG(st.st_mode);
  if (durable_) Check(::ftruncate(file_.Get(), 0));
  if (created) SyncCurrentDirectory();
}

void TResultFile::WriteLine(const TTextLine& text) {
  std::string line;
  line.reserve(text.size() + 2);
  line.append(text).append("\r\n");
  pending_.push_back(std::move(line));
  Flush();
}

void TResultFile::Flush() {
  while (!pending_.empty()) {
    const std::string& line = pending_.front();
    const ssize_t n =
        ::write(file_.Get(), line.data() + frontWritten_, line.size() - frontWritten_);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw EInOutError::FromErrno(errno);
    if (n == 0) throw EInOutError(kNoSpaceLeft);  // nothing taken: the device is full
    unsynced_ = true;
    frontWritten_ += static_cast<std::size_t>(n);
    if (frontWritten_ == line.size()) {
      pending_.pop_front();
      frontWritten_ = 0;
    }
  }
  if (durable_ && unsynced_) {
    if (::fdatasync(file_.Get()) != 0 && errno != EINVAL) throw EInOutError::FromErrno(errno);
    unsynced_ = false;
  }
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
