#include "BenchFiles.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace mctest::bench {
namespace {

constexpr std::string_view kPhrase = "Сколько будет дважды два? ";
constexpr std::size_t kPiece = kMiB;  // whole phrases, padded with spaces

void Fail(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

std::string DirFromEnvironment(const char* name, const char* otherwise) {
  const char* dir = std::getenv(name);
  return dir != nullptr && *dir != '\0' ? dir : otherwise;
}

}  // namespace

std::string RamDir() { return DirFromEnvironment("MCTEST_BENCH_RAM", "/dev/shm"); }

std::string DiskDir() { return DirFromEnvironment("MCTEST_BENCH_DISK", "/var/tmp"); }

TScratchDir::TScratchDir(const std::string& parent) {
  std::string pattern = parent + "/mctest-bench-XXXXXX";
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

TCurrentDir::~TCurrentDir() { static_cast<void>(::chdir(previous_.c_str())); }

std::string Text(std::size_t size) {
  std::string text;
  text.reserve(size);
  while (text.size() + kPhrase.size() <= size) text.append(kPhrase);
  text.append(size - text.size(), ' ');
  return text;
}

void WriteLines(const std::string& path, std::span<const std::size_t> sizes,
                std::string_view lineEnd) {
  const std::string piece = Text(kPiece);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (const std::size_t size : sizes) {
    std::size_t left = size;
    for (; left >= kPiece; left -= kPiece) out.write(piece.data(), kPiece);
    const std::string rest = Text(left);
    out.write(rest.data(), static_cast<std::streamsize>(rest.size()));
    out.write(lineEnd.data(), static_cast<std::streamsize>(lineEnd.size()));
  }
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace mctest::bench
