#include "AsRoot.h"

#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

extern char** environ;

namespace mctest::testing {
namespace {

struct TIdRange {
  std::string start, count;
};

// The first range of subordinate ids that `file` gives the user, named or numbered.
std::optional<TIdRange> SubordinateIds(const char* file, const std::string& name, uid_t id) {
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string owner;
    TIdRange range;
    if (std::getline(fields, owner, ':') && std::getline(fields, range.start, ':') &&
        std::getline(fields, range.count) && (owner == name || owner == std::to_string(id))) {
      return range;
    }
  }
  return std::nullopt;
}

// Maps, with `tool` (newuidmap or newgidmap), the user's `id` to 0 in the user namespace of `pid`
// and its subordinate ids from `file` to 1 and up. Empty, or what went wrong.
std::string MapIds(const char* tool, const char* file, pid_t pid, uid_t id,
                   const std::string& name) {
  const std::optional<TIdRange> range = SubordinateIds(file, name, id);
  if (!range) return std::string(file) + " gives the user " + name + " no subordinate ids";
  const std::string target = std::to_string(pid), own = std::to_string(id);
  const char* argv[] = {tool,
                        target.c_str(),
                        "0",
                        own.c_str(),
                        "1",
                        "1",
                        range->start.c_str(),
                        range->count.c_str(),
                        nullptr};
  pid_t mapper = 0;
  if (::posix_spawnp(&mapper, tool, nullptr, nullptr, const_cast<char* const*>(argv), environ) !=
      0) {
    return std::string("cannot run ") + tool + " (the package uidmap)";
  }
  int status = 0;
  ::waitpid(mapper, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::string(tool) + " failed";
  return {};
}

}  // namespace

TAsRoot RunAsRoot(const std::function<int()>& body) {
  if (::geteuid() == 0) return {body(), {}};
  // The child reports the errno of its unshare (0: done); the parent answers whether it mapped.
  int toParent[2], toChild[2];
  if (::pipe2(toParent, O_CLOEXEC) != 0 || ::pipe2(toChild, O_CLOEXEC) != 0) {
    return {0, std::string("pipe: ") + std::strerror(errno)};
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    int error = ::unshare(CLONE_NEWUSER) == 0 ? 0 : errno;
    char mapped = 0;
    if (::write(toParent[1], &error, sizeof error) != sizeof error || error != 0 ||
        ::read(toChild[0], &mapped, 1) != 1 || !mapped) {
      ::_exit(0);
    }
    ::_exit(body());
  }
  ::close(toParent[1]);
  ::close(toChild[0]);
  int error = 0;
  std::string unavailable;
  if (::read(toParent[0], &error, sizeof error) != sizeof error) {
    unavailable = "the child ended before it made its user namespace";
  } else if (error != 0) {
    // The kernel refuses a new user namespace to a chrooted process, among others.
    unavailable =
        std::string("this process may not make a user namespace: ") + std::strerror(error);
  } else {
    const passwd* user = ::getpwuid(::geteuid());
    const std::string name = user ? user->pw_name : std::to_string(::geteuid());
    unavailable = MapIds("newuidmap", "/etc/subuid", pid, ::geteuid(), name);
    if (unavailable.empty()) {
      unavailable = MapIds("newgidmap", "/etc/subgid", pid, ::getegid(), name);
    }
  }
  const char mapped = unavailable.empty() ? 1 : 0;
  [[maybe_unused]] const ssize_t told = ::write(toChild[1], &mapped, 1);
  ::close(toParent[0]);
  ::close(toChild[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!unavailable.empty()) return {0, unavailable};
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 126, {}};
}

}  // namespace mctest::testing
