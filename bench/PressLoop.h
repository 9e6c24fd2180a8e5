// Times presses of the button on generated question files, with any window.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "BenchFiles.h"
#include "TestRun.h"
#include "TestWindow.h"

namespace mctest::bench {

// A 40-line question file: lines of an ordinary length, some of them made long.
struct TPressCase {
  std::string name;
  std::vector<std::size_t> lines;
  std::size_t longBytes;  // bytes of the long lines the timed press handles
};

// In this order: ordinary; question-10MiB (the question the press shows); growth/N (the answer
// it records and all four lines it shows are N bytes long).
std::vector<TPressCase> PressCases();

// A scratch directory under `parent` with the case's question file, made the current directory.
class TPressDir {
 public:
  TPressDir(const std::string& parent, const TPressCase& pressCase);

 private:
  TScratchDir dir_;
  TCurrentDir current_;
};

// Times the press that records the answer to block 1 and shows block 2: an ordinary press in the
// middle of a run. Each run is started, and its first block shown, untimed. `settle` runs after
// every press, inside the timing: the window's painting. Counts the bytes of the block shown and
// the huge pages the run holds with it.
void TimeAnsweringPress(benchmark::State& state, TTestRun& run, TTestWindow& window,
                        const std::function<void()>& settle);

}  // namespace mctest::bench
