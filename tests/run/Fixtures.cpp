#include "Fixtures.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace mctest::testing {

void TTempDirTest::SetUp() {
  dir_.emplace();
  ::chmod(Dir().c_str(), 0777);  // an unprivileged child may need to create files here
}

int RunUnprivileged(int (*body)()) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(125);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 126;
}

}  // namespace mctest::testing
