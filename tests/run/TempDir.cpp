/*
 * Puts each test into a fresh directory of its own, so that the relative file names it uses meet
 * no other test's files, and adds helpers for whole files and for a child without root.
 */
#include "TempDir.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace mctest::testing {

void TTempDirTest::SetUp() {
  previous_ = std::filesystem::current_path();
  std::string pattern = (std::filesystem::temp_directory_path() / "mctest-XXXXXX").string();
  // mkdtemp writes the real name over the XXXXXX, so `pattern` holds the path afterwards.
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  dir_ = pattern;
  ::chmod(dir_.c_str(), 0777);  // an unprivileged child may need to create files here
  std::filesystem::current_path(dir_);
}

void TTempDirTest::TearDown() {
  // Leaves the directory before deleting it, so the process does not stay in one that is gone.
  std::filesystem::current_path(previous_);
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int RunUnprivileged(int (*body)()) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(125);
    ::_exit(body());
  }
  // 125 means root could not be dropped and 126 that the child did not exit normally, so `body`
  // should return neither.
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 126;
}

}  // namespace mctest::testing
