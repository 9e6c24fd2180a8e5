/*
 * Lays out question files and times one press in the middle of a run. TPressDir writes a case's
 * line sizes to base.in and makes that directory current, which the benchmarks do before they
 * start a run. TimeAnsweringPress then takes each run through Start, two presses and Finish, with
 * the clock on the second press and its settle only.
 */
#include "PressLoop.h"

#include <chrono>

#include "Pairs.h"
#include "PeakMemory.h"

namespace mctest::bench {
namespace {

constexpr std::size_t kFileLines = 40;
constexpr std::size_t kOrdinaryLine = 40;
// The answer to block 1 that the timed press records (answer 1, the run's first answer text),
// and the first of the four lines of block 2 that it shows.
constexpr std::size_t kRecorded = 1;
constexpr std::size_t kShown = 4;

TPressCase Case(std::string name, std::vector<std::size_t> longLines, std::size_t size) {
  TPressCase result{std::move(name), std::vector<std::size_t>(kFileLines, kOrdinaryLine), 0};
  for (const std::size_t line : longLines) {
    result.lines[line] = size;
    result.longBytes += size;
  }
  return result;
}

const std::string& WithQuestionFile(const TScratchDir& dir, const TPressCase& pressCase) {
  WriteLines(dir.Path() + "/base.in", pressCase.lines);
  return dir.Path();
}

}  // namespace

std::vector<TPressCase> PressCases() {
  std::vector<TPressCase> cases{Case("ordinary", {}, 0),
                                Case("question-10MiB", {kShown}, 10 * kMiB)};
  for (const std::size_t size : {kKiB, kMiB, 10 * kMiB, 100 * kMiB}) {
    cases.push_back(Case("growth/" + std::to_string(size),
                         {kRecorded, kShown, kShown + 1, kShown + 2, kShown + 3}, size));
  }
  return cases;
}

TPressDir::TPressDir(const std::string& parent, const TPressCase& pressCase)
    : dir_(parent), current_(WithQuestionFile(dir_, pressCase)) {}

void TimeAnsweringPress(benchmark::State& state, TTestRun& run, TTestWindow& window,
                        const std::function<void()>& settle) {
  using Clock = std::chrono::steady_clock;
  const auto shown = [&run] {
    return run.Question().size() + run.Answer1().size() + run.Answer2().size() +
           run.Answer3().size();
  };
  // Taken ahead of the warm-up, so huge pages the process still holds from it count in the figure.
  const TMemoryUse before = MemoryUse();
  if (WarmUpEachSample()) {
    run.Start();
    run.Advance(window);
    run.Advance(window);
    settle();
    run.Finish();
  }
  double huge = 0;
  for (auto _ : state) {
    run.Start();
    run.Advance(window);
    settle();
    const Clock::time_point begin = Clock::now();
    run.Advance(window);
    settle();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - begin).count());
    // Read once the clock has stopped, so the /proc files cost the figure nothing, and before
    // Finish, while block 2 is still shown.
    huge += static_cast<double>((MemoryUse() - before).huge);
    state.counters["shown"] = static_cast<double>(shown());
    run.Finish();
  }
  state.counters["huge"] = huge / static_cast<double>(state.iterations());
}

}  // namespace mctest::bench
