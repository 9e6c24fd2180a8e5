// Prints how long the window takes to show a block whose question line is 10 MB, against a plain
// QLabel given the same line. Run it on any platform, e.g. QT_QPA_PLATFORM=offscreen.
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "ScratchDir.h"
#include "TestRun.h"
#include "Unit1.h"

namespace {

constexpr std::size_t kLineBytes = 10u << 20;

double Milliseconds(const QElapsedTimer& timer) { return timer.nsecsElapsed() / 1e6; }

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  // Words, so that a plain QLabel has to break nothing but still lays out every glyph.
  std::string line;
  while (line.size() < kLineBytes) line += "Вопрос номер один ";
  line.resize(kLineBytes);

  mctest::testing::TWorkDir dir;
  mctest::testing::WriteFile("base.in", line + "\n");
  mctest::TTestRun run;
  run.Start();
  mctest::TForm1 form(run);
  form.show();
  QApplication::processEvents();

  std::vector<double> shows;
  for (int i = 0; i < 9; ++i) {
    QElapsedTimer timer;
    timer.start();
    form.ShowQuestion(line);
    form.ShowAnswers("a");
    form.AppendAnswer("b");
    form.AppendAnswer("c");
    form.repaint();
    shows.push_back(Milliseconds(timer));
  }
  QElapsedTimer press;
  press.start();
  run.Advance(form);  // reads the 10 MB line from the file and shows its block
  form.repaint();
  const double pressed = Milliseconds(press);

  QLabel plain;
  plain.show();
  QElapsedTimer timer;
  timer.start();
  plain.setText(QString::fromStdString(line));
  plain.adjustSize();
  plain.repaint();
  const double plainLabel = Milliseconds(timer);

  std::printf("Showing a block with a 10 MB question line (median of %zu): %.2f ms\n", shows.size(),
              Median(shows));
  std::printf("A whole press, reading the 10 MB line from base.in:        %.2f ms\n", pressed);
  std::printf("A plain QLabel given the same line:                          %.0f ms\n", plainLabel);
  run.Finish();
  return 0;
}
