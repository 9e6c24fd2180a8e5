/*
 * Gives tests a scratch directory, a temporary cap on file size and a forked child that runs a
 * check without root.
 */
#include "Fixtures.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <system_error>

namespace mctest::testing {

void TTempDirTest::SetUp() {
  dir_.emplace();
  ::chmod(Dir().c_str(), 0777);  // an unprivileged child may need to create files here
}

TFileSizeLimit::TFileSizeLimit(rlim_t bytes) {
  std::signal(SIGXFSZ, SIG_IGN);
  if (::getrlimit(RLIMIT_FSIZE, &saved_) != 0)
    throw std::system_error(errno, std::generic_category());
  // Only the soft limit changes, so the destructor can raise it back without privilege.
  rlimit tight = saved_;
  tight.rlim_cur = bytes;
  if (::setrlimit(RLIMIT_FSIZE, &tight) != 0)
    throw std::system_error(errno, std::generic_category());
}

TFileSizeLimit::~TFileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &saved_); }

int RunUnprivileged(int (*body)()) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The group goes first, since setgid is refused once root is gone.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(125);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 126;
}

}  // namespace mctest::testing
