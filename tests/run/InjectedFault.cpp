#include "InjectedFault.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <utility>

namespace mctest::testing {
namespace {

struct TArmed {
  dev_t dev = 0;
  ino_t ino = 0;
  int err = 0;
  int left = 0;
  bool fails = false;
  std::function<void()> action;
};

TArmed armed[6];  // one for each TFaultyCall

TArmed& ArmedFor(TFaultyCall call) { return armed[static_cast<int>(call)]; }

TArmed Arm(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw std::runtime_error("no file to fail: " + path);
  return {st.st_dev, st.st_ino, 0, 0, false, {}};
}

// Whether this call fails, and with which errno (0: it returns 0): counts the armed fault down.
// An armed action runs first; without a fault the call then goes through.
bool Fails(TFaultyCall call, int fd) {
  TArmed& a = ArmedFor(call);
  if (a.left == 0) return false;
  const int saved = errno;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_dev != a.dev || st.st_ino != a.ino) {
    errno = saved;
    return false;
  }
  --a.left;
  if (a.action) a.action();
  errno = a.fails ? a.err : saved;
  return a.fails;
}

// What a stand-in returns for a failed call.
int FailedResult() { return errno == 0 ? 0 : -1; }

}  // namespace

TInjectedFault::TInjectedFault(TFaultyCall call, const std::string& path, int err, int times,
                               std::function<void()> before)
    : call_(call) {
  TArmed a = Arm(path);
  a.err = err;
  a.left = times;
  a.fails = true;
  a.action = std::move(before);
  ArmedFor(call) = std::move(a);
}

TInjectedFault::~TInjectedFault() { ArmedFor(call_) = {}; }

TInjectedAction::TInjectedAction(TFaultyCall call, const std::string& path,
                                 std::function<void()> action, int times)
    : call_(call) {
  TArmed a = Arm(path);
  a.left = times;
  a.action = std::move(action);
  ArmedFor(call) = std::move(a);
}

TInjectedAction::~TInjectedAction() { ArmedFor(call_) = {}; }

}  // namespace mctest::testing

extern "C" ssize_t write(int fd, const void* buffer, size_t count) {
  if (mctest::testing::Fails(mctest::testing::TFaultyCall::kWrite, fd))
    return mctest::testing::FailedResult();
  return ::syscall(SYS_write, fd, buffer, count);
}

extern "C" int fdatasync(int fd) {
  if (mctest::testing::Fails(mctest::testing::TFaultyCall::kFdatasync, fd))
    return mctest::testing::FailedResult();
  return static_cast<int>(::syscall(SYS_fdatasync, fd));
}

extern "C" int fsync(int fd) {
  if (mctest::testing::Fails(mctest::testing::TFaultyCall::kFsync, fd)) {
    return mctest::testing::FailedResult();
  }
  return static_cast<int>(::syscall(SYS_fsync, fd));
}

extern "C" int ftruncate(int fd, off_t length) {
  if (mctest::testing::Fails(mctest::testing::TFaultyCall::kFtruncate, fd))
    return mctest::testing::FailedResult();
  return static_cast<int>(::syscall(SYS_ftruncate, fd, length));
}

extern "C" off_t lseek(int fd, off_t offset, int whence) {
  if (mctest::testing::Fails(mctest::testing::TFaultyCall::kLseek, fd))
    return mctest::testing::FailedResult();
  return static_cast<off_t>(::syscall(SYS_lseek, fd, offset, whence));
}

extern "C" int flock(int fd, int operation) {
  if (mctest::testing::Fails(mctest::testing::TFaultyCall::kFlock, fd)) {
    return mctest::testing::FailedResult();
  }
  return static_cast<int>(::syscall(SYS_flock, fd, operation));
}
