// The question file's reader against its floor (read(2) in large blocks plus memchr), that floor
// keeping what it reads, and std::getline on an ifstream, on the same files, taken in turn once per
// pair; and the reader's peak memory on long lines. Each read says how much of what it holds came
// as huge pages.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "BenchFiles.h"
#include "LineReader.h"
#include "Pairs.h"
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

// Called once by each read while it still holds what it read: the benchmark looks at its memory.
using THolding = std::function<void()>;

void ReadOurs(const TReaderFile& file, const THolding& holding) {
  TQuestionFile questions;
  for (std::size_t i = 1; i < file.lines.size(); ++i) {
    const TReadLine line = questions.ReadLine();
    benchmark::DoNotOptimize(line.text.data());
  }
  const TReadLine last = questions.ReadLine();
  benchmark::DoNotOptimize(last.text.data());
  holding();
}

// The floor: read(2) in blocks as large as the reader's, and memchr for the line ends. When it
// keeps what it reads, the blocks go to fresh memory that holds the whole file, allocated and
// advised as the reader's long lines are (one allocation of the file's size, MADV_HUGEPAGE over
// its whole pages): the least it costs to have the lines in memory at all.
template <bool kKeep>
void ReadFloor(const TReaderFile& file, const THolding& holding) {
  static const auto block = std::make_unique_for_overwrite<char[]>(TLineReader::kBlockSize);
  std::unique_ptr<char[]> memory;
  char* kept = nullptr;
  if constexpr (kKeep) {
    memory = std::make_unique_for_overwrite<char[]>(file.bytes);
    kept = memory.get();
    const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(kept) + page - 1) & ~(page - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(kept) + file.bytes) & ~(page - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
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
  holding();
}

void ReadGetline(const TReaderFile&, const THolding& holding) {
  std::ifstream in(TQuestionFile::kName, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) benchmark::DoNotOptimize(line.data());
  holding();
}

using TRead = void (*)(const TReaderFile&, const THolding&);

// Each read is looked at while it holds what it read, with the timing paused: "huge" is the mean
// of the huge pages it held then, beyond what the benchmark held before it began.
void Register(const TReaderFile& file, const char* way, TRead read, int pair) {
  const std::string name = PairName(std::string("reader/") + way + "/" + file.name, pair);
  benchmark::RegisterBenchmark(name.c_str(), [&file, read](benchmark::State& state) {
    TCurrentDir current(file.dir);
    if (WarmUpEachSample()) read(file, [] {});
    const TMemoryUse before = MemoryUse();
    double huge = 0;
    const THolding holding = [&state, &before, &huge] {
      state.PauseTiming();
      huge += static_cast<double>((MemoryUse() - before).huge);
      state.ResumeTiming();
    };
    for (auto _ : state) read(file, holding);
    state.counters["bytes"] = static_cast<double>(file.bytes);
    state.counters["huge"] = huge / static_cast<double>(state.iterations());
  });
}

// In a child, so that nothing the benchmark did before counts: the first line is read with the
// reader once, and the peak resident memory that adds is compared with the line's length.
void RegisterPeak(const TReaderFile& file, int pair) {
  const std::string name = PairName("reader/peak/" + file.name, pair);
  benchmark::RegisterBenchmark(name.c_str(), [&file](benchmark::State& state) {
    TCurrentDir current(file.dir);
    TMemoryUse added;
    for (auto _ : state) {
      added = MemoryOfChild([] {
        TQuestionFile questions;
        const TMemoryUse before = MemoryUse();
        const TReadLine line = questions.ReadLine();
        return MemoryUse() - before;
      });
    }
    state.counters["line"] = static_cast<double>(file.lines.front());
    state.counters["peak"] = static_cast<double>(added.peak);
    state.counters["huge"] = static_cast<double>(added.huge);
  })->Iterations(1);
}

}  // namespace

int main(int argc, char** argv) {
  const int pairs = TakePairs(argc, argv);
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
    for (int pair = 0; pair < pairs; ++pair) {
      Register(file, "ours", ReadOurs, pair);
      Register(file, "floor-keeping", ReadFloor<true>, pair);
      Register(file, "floor", ReadFloor<false>, pair);
      Register(file, "getline", ReadGetline, pair);
      if (file.lines.front() >= kMiB) RegisterPeak(file, pair);
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
