/*
 * Reads the calling process's memory figures from /proc and runs a measurement in a forked child,
 * which sends its result back through a pipe as the raw bytes of the struct and throws in the
 * parent if either the bytes or the exit status is wrong.
 */
#include "PeakMemory.h"

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <string>

namespace mctest::bench {
namespace {

// The value of `key` (in KiB) in a /proc file of "Key: value kB" lines, in bytes.
std::size_t ProcFigure(const char* path, const std::string& key) {
  std::ifstream file(path);
  for (std::string word; file >> word;) {
    std::size_t kib = 0;
    if (word == key && file >> kib) return kib * 1024;
    // Drops the rest of the line, so the next word read is again a key.
    file.ignore(1 << 20, '\n');
  }
  throw std::runtime_error("no " + key + " in " + path);
}

}  // namespace

TMemoryUse MemoryUse() {
  return {.peak = ProcFigure("/proc/self/status", "VmHWM:"),
          .huge = ProcFigure("/proc/self/smaps_rollup", "AnonHugePages:")};
}

TMemoryUse operator-(const TMemoryUse& after, const TMemoryUse& before) {
  // The sizes are unsigned, so 2 MiB after 4 MiB would wrap to a huge number; it gives 0 instead.
  const auto less = [](std::size_t a, std::size_t b) { return a > b ? a - b : 0; };
  return {.peak = less(after.peak, before.peak), .huge = less(after.huge, before.huge)};
}

TMemoryUse MemoryOfChild(const std::function<TMemoryUse()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    TMemoryUse result;
    try {
      result = body();
    } catch (...) {
      ::_exit(1);
    }
    ::_exit(::write(fds[1], &result, sizeof result) == sizeof result ? 0 : 1);
  }
  ::close(fds[1]);
  TMemoryUse result;
  // The parent's write end is closed by now, so a child that ends without writing makes this read
  // return 0 instead of blocking.
  const bool got = pid > 0 && ::read(fds[0], &result, sizeof result) == sizeof result;
  ::close(fds[0]);
  int status = 0;
  if (pid > 0) ::waitpid(pid, &status, 0);
  if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("the measuring child failed");
  }
  return result;
}

}  // namespace mctest::bench
