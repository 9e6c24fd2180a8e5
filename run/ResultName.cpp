#include "ResultName.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "IoError.h"

namespace mctest {
namespace {

constexpr int kRefreshFlags = O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC;

// The folder the name is looked up in, held for the whole run; O_PATH needs no read right on it.
TFileHandle OpenCurrentDirectory() {
  TFileHandle dir(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir.IsOpen()) throw EInOutError::FromErrno(errno);
  return dir;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The path that leads to the folder `dir` now, empty when none does for this user (the folder was
// deleted, lies outside the root, or a folder on the way may not be entered).
std::string PathOf(const TFileHandle& dir) {
  char path[PATH_MAX];
  struct stat held {};
  struct stat atPath {};
  if (::getcwd(path, sizeof path) == nullptr || path[0] != '/' || ::fstat(dir.Get(), &held) != 0 ||
      ::stat(path, &atPath) != 0 || !SameFile(atPath, held)) {
    return "";
  }
  return path;
}

// A name that leads nowhere is the file gone; any other failure to look is told as it is.
[[noreturn]] void ThrowLookFailure(int err) {
  if (err == ENOENT || err == ENOTDIR) throw EInOutError(kResultFileGone);
  throw EInOutError::FromErrno(err);
}

}  // namespace

TResultName::TResultName(const char* name)
    : name_(name), dir_(OpenCurrentDirectory()), folderPath_(PathOf(dir_)) {}

void TResultName::Follow(const struct stat& st, bool cachedNames) noexcept {
  file_.dev = st.st_dev;
  file_.ino = st.st_ino;
  cachedNames_ = cachedNames;
}

// sshfs answers a look at a name from a cache of its own for many seconds, so that a file emptied
// on the server would still show the size it had; opening the name makes it ask the server. The
// file stays as it is: no lock, no byte, no change of its times. Failing that (a link, a file
// that may not be opened so), the look is the cache's.
void TResultName::Refresh() const {
  if (!cachedNames_) return;
  for (const int access : {O_RDONLY, O_WRONLY}) {
    if (TFileHandle(::openat(dir_.Get(), name_, access | kRefreshFlags)).IsOpen()) return;
    if (errno != EACCES) return;
  }
}

bool TResultName::Look(TFileLook& named) const {
  Refresh();
  return LookAt(dir_.Get(), name_, named);
}

TFileLook TResultName::Check() const {
  TFileLook named;
  if (!Look(named)) ThrowLookFailure(errno);
  if (!named.SameFileAs(file_)) throw EInOutError(kResultFileGone);
  if (folderPath_.empty()) return named;
  struct stat folder {};
  if (::fstat(dir_.Get(), &folder) != 0) throw EInOutError::FromErrno(errno);
  struct stat atPath {};
  if (::stat(folderPath_.c_str(), &atPath) != 0) ThrowLookFailure(errno);
  if (!SameFile(atPath, folder)) throw EInOutError(kResultFileGone);
  return named;
}

}  // namespace mctest
