// Where the benchmarks put their files, and the question files they generate.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "ScratchDir.h"

namespace mctest::bench {

inline constexpr std::size_t kKiB = std::size_t{1} << 10;
inline constexpr std::size_t kMiB = std::size_t{1} << 20;

// Where the files go: a RAM file system for the figures that leave the disk out ($MCTEST_BENCH_RAM,
// else /dev/shm), and a real disk for the cost of durable writes ($MCTEST_BENCH_DISK, else
// /var/tmp).
std::string RamDir();
std::string DiskDir();

using testing::TCurrentDir;
using testing::TScratchDir;

// `size` bytes of Russian UTF-8 text that never ends inside a character.
std::string Text(std::size_t size);

// Writes a file with one line of Text(size) per entry of `sizes`, each followed by `lineEnd`. The
// text goes out in pieces, so a line of hundreds of megabytes costs no more memory than a short
// one.
void WriteLines(const std::string& path, std::span<const std::size_t> sizes,
                std::string_view lineEnd = "\r\n");

}  // namespace mctest::bench
