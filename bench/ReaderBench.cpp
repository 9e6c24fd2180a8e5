// The question file's reader against its floor (read(2) in large blocks plus memchr), that floor
// keeping what it reads, and std::getline on an ifstream, on the same files; and the reader's peak
// memory on long lines.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "BenchFiles.h"
#include "LineReader.h"
#include "PeakMemory.h"
#include "QuestionFile.h"

namespace {

using namespace mctest;
using namespace mctest::bench;

struct TReaderFile {
  std::string name;
  std::string dir;  // holds the file as base.in, the name the question file opens
  std::vector<std::size_t> lines;
  std::size_t bytes = 0;  // with the line ends
};

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::size_t kManyLinesBytes = 64 * kMiB;

TReaderFile MakeFile(const std::string& parent, std::string name, std::vector<std::size_t> lines) {
  std::string dir = parent + "/" + name;
  TReaderFile file{std::move(name), std::move(dir), std::move(lines), 0};
  if (::mkdir(file.dir.c_str(), 0700) != 0) throw std::runtime_error("mkdir " + file.dir);
  WriteLines(file.dir + "/base.in", file.lines, kLineEnd);
  for (const std::size_t size : file.lines) file.bytes += size + kLineEnd.size();
  return file;
}

// Lines of 0 to 80 bytes, as a question file written by hand has them.
std::vector<std::size_t> ShortLines() {
  std::vector<std::size_t> lines;
  std::uint32_t seed = 1;
  for (std::size_t total = 0; total < kManyLinesBytes;) {
    seed = seed * 1664525u + 1013904223u;
    lines.push_back((seed >> 16) % 81);
    total += lines.back() + kLineEnd.size();
  }
  return lines;
}

std::vector<std::size_t> LinesOf(std::size_t size) {
  return std::vector<std::size_t>(std::max<std::size_t>(1, kManyLinesBytes / size), size);
}

void ReadOurs(const TReaderFile& file) {
  TQuestionFile questions;
  for (std::size_t i = 0; i < file.lines.size(); ++i) {
    const TReadLine line = questions.ReadLine();
    benchmark::DoNotOptimize(line.text.data());
  }
}

// The floor: read(2) in blocks as large as the reader's, and memchr for the line ends. When it
// keeps what it reads, the blocks go to fresh memory that holds the whole file, in huge pages as
// the reader's long lines are: the least it costs to have the lines in memory at all.
template <bool kKeep>
void ReadFloor(const TReaderFile& file) {
  static const auto block = std::make_unique_for_overwrite<char[]>(TLineReader::kBlockSize);
  char* kept = nullptr;
  if constexpr (kKeep) {
    void* memory =
        ::mmap(nullptr, file.bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) throw std::runtime_error("mmap");
    ::madvise(memory, file.bytes, MADV_HUGEPAGE);
    kept = static_cast<char*>(memory);
  }
  const int fd = ::open(TQuestionFile::kName, O_RDONLY | O_CLOEXEC);
  std::size_t lineEnds = 0;
  for (std::size_t offset = 0;;) {
    char* const to = kKeep ? kept + offset : block.get();
    const ssize_t got = ::read(fd, to, std::min(TLineReader::kBlockSize, file.bytes - offset));
    if (got <= 0) break;
    offset += static_cast<std::size_t>(got);
    const char* at = to;
    const char* const end = at + got;
    while (const void* lf = std::memchr(at, '\n', static_cast<std::size_t>(end - at))) {
      ++lineEnds;
      at = static_cast<const char*>(lf) + 1;
    }
  }
  ::close(fd);
  benchmark::DoNotOptimize(lineEnds);
  if constexpr (kKeep) ::munmap(kept, file.bytes);
}

void ReadGetline(const TReaderFile&) {
  std::ifstream in(TQuestionFile::kName, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) benchmark::DoNotOptimize(line.data());
}

void Register(const TReaderFile& file, const char* way, void (*read)(const TReaderFile&)) {
  const std::string name = std::string("reader/") + way + "/" + file.name;
  benchmark::RegisterBenchmark(name.c_str(), [&file, read](benchmark::State& state) {
    TCurrentDir current(file.dir);
    for (auto _ : state) read(file);
    state.counters["bytes"] = static_cast<double>(file.bytes);
  });
}

// In a child, so that nothing the benchmark did before counts: the first line is read with the
// reader once, and the peak resident memory that adds is compared with the line's length.
void RegisterPeak(const TReaderFile& file) {
  const std::string name = "reader/peak/" + file.name;
  benchmark::RegisterBenchmark(name.c_str(), [&file](benchmark::State& state) {
    TCurrentDir current(file.dir);
    std::size_t peak = 0;
    for (auto _ : state) {
      peak = PeakOfChild([] {
        TQuestionFile questions;
        const std::size_t before = PeakResidentBytes();
        const TReadLine line = questions.ReadLine();
        return PeakResidentBytes() - before;
      });
    }
    state.counters["line"] = static_cast<double>(file.lines.front());
    state.counters["peak"] = static_cast<double>(peak);
  })->Iterations(1);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const TScratchDir scratch(RamDir());
  std::vector<TReaderFile> files;
  files.push_back(MakeFile(scratch.Path(), "one-line-256MiB", {256 * kMiB}));
  files.push_back(MakeFile(scratch.Path(), "short-lines", ShortLines()));
  for (const std::size_t size : {kKiB, kMiB, 10 * kMiB, 100 * kMiB}) {
    files.push_back(MakeFile(scratch.Path(), "lines-of-" + std::to_string(size), LinesOf(size)));
  }
  for (const TReaderFile& file : files) {
    Register(file, "ours", ReadOurs);
    Register(file, "floor", ReadFloor<false>);
    Register(file, "floor-keeping", ReadFloor<true>);
    Register(file, "getline", ReadGetline);
    if (file.lines.front() >= kMiB) RegisterPeak(file);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
