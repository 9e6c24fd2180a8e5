#include "InjectedFault.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace mctest::testing {
namespace {

struct TArmed {
  TFaultyCall call{};
  dev_t dev = 0;
  ino_t ino = 0;
  int err = 0;
  int left = 0;
};

TArmed armed;

// Whether this call fails, and with which errno: counts the armed fault down.
bool Fails(TFaultyCall call, int fd) {
  if (armed.left == 0 || armed.call != call) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_dev != armed.dev || st.st_ino != armed.ino) return false;
  --armed.left;
  errno = armed.err;
  return true;
}

}  // namespace

TInjectedFault::TInjectedFault(TFaultyCall call, const std::string& path, int err, int times) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw std::runtime_error("no file to fail: " + path);
  armed = {call, st.st_dev, st.st_ino, err, times};
}

TInjectedFault::~TInjectedFault() { armed.left = 0; }

}  // namespace mctest::testing

extern "C" ssize_t write(int fd, const void* buffer, size_t count) {
  if (mctest::testing::Fails(mctest::testing::TFaultyCall::kWrite, fd)) return -1;
  return ::syscall(SYS_write, fd, buffer, count);
}

extern "C" int fdatasync(int fd) {
  if (mctest::testing::Fails(mctest::testing::TFaultyCall::kFdatasync, fd)) return -1;
  return static_cast<int>(::syscall(SYS_fdatasync, fd));
}
