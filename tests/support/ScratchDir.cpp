/*
 * Makes temporary directories, moves the process into them and back, and reads and writes whole
 * files. Setting up throws on failure, while the destructors drop errors into an error_code, since
 * a destructor must not throw. The current directory belongs to the whole process, so nested
 * TCurrentDir objects must end in reverse order of their making.
 */
#include "ScratchDir.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace mctest::testing {
namespace {

[[noreturn]] void Fail(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

std::string WritableTempDir() {
  std::string dir = std::filesystem::temp_directory_path();
  return ::access(dir.c_str(), W_OK | X_OK) == 0 ? dir : "/tmp";
}

TScratchDir::TScratchDir(const std::string& parent) {
  std::string pattern = parent + "/mctest-XXXXXX";
  // mkdtemp fills in the six X's in place, so it needs a writable buffer, and afterwards pattern
  // is the real path.
  if (::mkdtemp(pattern.data()) == nullptr) Fail("mkdtemp " + pattern);
  path_ = pattern;
}

TScratchDir::~TScratchDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

TCurrentDir::TCurrentDir(const std::string& dir) : previous_(std::filesystem::current_path()) {
  if (::chdir(dir.c_str()) != 0) Fail("chdir " + dir);
}

TCurrentDir::~TCurrentDir() {
  std::error_code ignored;
  std::filesystem::current_path(previous_, ignored);
}

void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open ends here too: writing to a stream that never opened leaves it failed.
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string Lines(std::initializer_list<std::string_view> lines) {
  std::string bytes;
  for (std::string_view line : lines) bytes.append(line).append("\n");
  return bytes;
}

}  // namespace mctest::testing
