// The test run's own cost of a press, with a window that shows nothing: result file in RAM, and
// the ordinary press once more with the result file on a real disk, synced at every answer.
#include <benchmark/benchmark.h>

#include <string>

#include "BenchFiles.h"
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

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const auto cases = PressCases();
  for (const TPressCase& pressCase : cases) {
    Register("press/fake/" + pressCase.name, pressCase, RamDir());
  }
  Register("press/fake/ordinary-on-disk", cases.front(), DiskDir());  // the ordinary case
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
