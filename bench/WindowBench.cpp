// A press with the real test window on the offscreen platform, the window painted before the press
// counts as done; the window showing a block with a 10 MiB question, no file read; and, in the
// same run, a plain QLabel showing the same 10 MiB question. Each is taken once per pair, in turn
// with the others; the QLabel, which takes seconds, in the first few pairs only.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLabel>
#include <QString>
#include <QWidget>

#include <string>

#include "BenchFiles.h"
#include "Pairs.h"
#include "PressLoop.h"
#include "TestRun.h"
#include "Unit1.h"

namespace {

using namespace mctest;
using namespace mctest::bench;

constexpr std::size_t kLongQuestion = 10 * kMiB;
// Its speed-up is hundreds of times its goal, so a few samples settle it.
constexpr int kQLabelPairs = 3;

void RegisterPress(const TPressCase& pressCase, int pair) {
  const std::string name = PairName("press/window/" + pressCase.name, pair);
  benchmark::RegisterBenchmark(name.c_str(), [pressCase](benchmark::State& state) {
    TPressDir dir(RamDir(), pressCase);
    TTestRun run;
    TForm1 form(run);
    form.show();
    QApplication::processEvents();
    TimeAnsweringPress(state, run, form, [&form] { form.repaint(); });
    state.counters["bytes"] = static_cast<double>(pressCase.longBytes);
  })->UseManualTime();
}

// A block with the 10 MiB question handed straight to the window and painted: of a press of that
// question, the part that is the window's own, with the file left out.
void WindowShowing(benchmark::State& state) {
  const std::string question = Text(kLongQuestion);
  TTestRun run;
  TForm1 form(run);
  form.show();
  QApplication::processEvents();
  for (auto _ : state) {
    state.PauseTiming();
    form.ShowQuestion("?");
    form.repaint();
    state.ResumeTiming();
    form.ShowQuestion(question);
    form.ShowAnswers("1");
    form.AppendAnswer("2");
    form.AppendAnswer("3");
    form.repaint();
  }
  state.counters["bytes"] = static_cast<double>(question.size());
}

// The question label of the window done the plain way: a QLabel in a window of the same size and
// font, sized to its text and painted.
void QLabelShowing(benchmark::State& state) {
  const std::string question = Text(kLongQuestion);
  QWidget window;
  window.resize(1039, 471);
  QFont font("MS Sans Serif");
  font.setPixelSize(11);
  window.setFont(font);
  QLabel label(&window);
  label.move(120, 136);
  window.show();
  QApplication::processEvents();
  for (auto _ : state) {
    state.PauseTiming();
    label.clear();
    window.repaint();
    state.ResumeTiming();
    label.setText(QString::fromUtf8(question.data(), static_cast<qsizetype>(question.size())));
    label.adjustSize();
    window.repaint();
  }
  state.counters["bytes"] = static_cast<double>(question.size());
}

}  // namespace

int main(int argc, char** argv) {
  // The flags are read before QApplication takes the desktop's locale, whose decimal comma would
  // reject --benchmark_min_time=0.000001.
  const int pairs = TakePairs(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int qtArgc = 1;  // benchmark flags are not Qt's
  QApplication application(qtArgc, argv);
  for (int pair = 0; pair < pairs; ++pair) {
    for (const TPressCase& pressCase : PressCases()) RegisterPress(pressCase, pair);
    benchmark::RegisterBenchmark(PairName("show/window/question-10MiB", pair).c_str(),
                                 WindowShowing);
    if (pair < kQLabelPairs) {
      benchmark::RegisterBenchmark(PairName("qlabel/question-10MiB", pair).c_str(), QLabelShowing);
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
