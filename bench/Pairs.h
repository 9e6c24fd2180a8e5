// Each figure is taken once per pair: a figure and its floor are registered in turn for every
// pair, so Google Benchmark runs them A B A B and the two samples of a pair see the same machine.
#pragma once

#include <string>

namespace mctest::bench {

// The number of pairs from --pairs=N (1 without it), taken out of argv so that Google Benchmark
// does not see it; throws on a value that is not a positive number.
int TakePairs(int& argc, char** argv);

// Whether each sample begins with one untimed round, which takes the kernel's gathering of huge
// pages for a sample's first large allocations out of its figure: when there is more than one
// pair. A single pair (bench/run --smoke) only shows that the benchmarks run.
bool WarmUpEachSample();

// The benchmark's name for pair `pair`: bench/table.py pairs the samples by this suffix.
std::string PairName(const std::string& name, int pair);

}  // namespace mctest::bench
