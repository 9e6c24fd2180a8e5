// The test run's own cost of a press, with a window that shows nothing: result file in RAM, and
// the ordinary press once more with the result file on a real disk, synced at every answer; and the
// peak memory of the press that shows a block of four long lines, with its huge pages. Each is
// taken once per pair, in turn with the others.
#include <benchmark/benchmark.h>

#include <string>

#include "BenchFiles.h"
#include "Pairs.h"
#include "PeakMemory.h"
#include "PressLoop.h"
#include "TestRun.h"
#include "TestWindow.h"

namespace {

using namespace mctest;
using namespace mctest::bench;

class TNullWindow final : public TTestWindow {
 public:
  void ShowQuestion(const TTextLine& text) override { benchmark::DoNotOptimize(text.data()); }
  void ShowAnswers(const TTextLine& first) override { benchmark::DoNotOptimize(first.data()); }
  void AppendAnswer(const TTextLine& next) override { benchmark::DoNotOptimize(next.data()); }
  void EndProgram() override {}
};

void Register(const std::string& name, const TPressCase& pressCase, const std::string& parent) {
  benchmark::RegisterBenchmark(name.c_str(), [pressCase, parent](benchmark::State& state) {
    TPressDir dir(parent, pressCase);
    TTestRun run;
    TNullWindow window;
    TimeAnsweringPress(state, run, window, [] {});
    state.counters["bytes"] = static_cast<double>(pressCase.longBytes);
  })->UseManualTime();
}

// In a child, so that nothing the benchmark did before counts: the first press, which reads and
// shows the block, and the peak resident memory it adds, against the block's own bytes.
void RegisterBlockPeak(const std::string& parent, int pair) {
  constexpr std::size_t kLine = 300 * kMiB;
  const TPressCase block{"block-of-four-300MiB", {kLine, kLine, kLine, kLine}, 4 * kLine};
  const std::string name = PairName("press/peak/" + block.name, pair);
  benchmark::RegisterBenchmark(name.c_str(), [block, parent](benchmark::State& state) {
    TPressDir dir(parent, block);
    TMemoryUse added;
    for (auto _ : state) {
      added = MemoryOfChild([] {
        TTestRun run;
        TNullWindow window;
        run.Start();
        const TMemoryUse before = MemoryUse();
        run.Advance(window);
        return MemoryUse() - before;
      });
    }
    state.counters["block"] = static_cast<double>(block.longBytes);
    state.counters["peak"] = static_cast<double>(added.peak);
    state.counters["huge"] = static_cast<double>(added.huge);
  })->Iterations(1);
}

}  // namespace

int main(int argc, char** argv) {
  const int pairs = TakePairs(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const auto cases = PressCases();
  for (int pair = 0; pair < pairs; ++pair) {
    for (const TPressCase& pressCase : cases) {
      Register(PairName("press/fake/" + pressCase.name, pair), pressCase, RamDir());
    }
    // the ordinary case
    Register(PairName("press/fake/ordinary-on-disk", pair), cases.front(), DiskDir());
    RegisterBlockPeak(RamDir(), pair);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
