/*
 * Picks the benchmarks' directories from the environment, and writes each line of a question file
 * as copies of one prebuilt 1 MiB piece plus a shorter rest, both from Text, so its byte count is
 * exact.
 */
#include "BenchFiles.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace mctest::bench {
namespace {

constexpr std::string_view kPhrase = "Сколько будет дважды два? ";
constexpr std::size_t kPiece = kMiB;  // whole phrases, padded with spaces

std::string DirFromEnvironment(const char* name, const char* otherwise) {
  const char* dir = std::getenv(name);
  return dir != nullptr && *dir != '\0' ? dir : otherwise;
}

}  // namespace

std::string RamDir() { return DirFromEnvironment("MCTEST_BENCH_RAM", "/dev/shm"); }

std::string DiskDir() { return DirFromEnvironment("MCTEST_BENCH_DISK", "/var/tmp"); }

std::string Text(std::size_t size) {
  std::string text;
  text.reserve(size);
  while (text.size() + kPhrase.size() <= size) text.append(kPhrase);
  // The phrase takes 47 bytes, so a size of 100 gives two phrases and 6 spaces, and a size below
  // 47 gives spaces only.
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
  // Closing flushes what is still buffered, so a write that fails this late shows in the test
  // below.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace mctest::bench
