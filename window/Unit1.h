// The test window, Form1, and what a screen reader learns of it.
#pragma once

#include <QString>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <vector>

#include "PressThread.h"
#include "RecordedPress.h"
#include "TestWindow.h"
#include "TextLine.h"

namespace Ui {
class TForm1;
}

namespace mctest {

// The test window, Form1: shows the question block that the test run hands it, passes the answer
// box's text and the presses of "ДАЛЕЕ" on to the run.

class TSpokenBlock;
class TTestRun;

class TForm1 : public QWidget, public TTestWindow {
  Q_OBJECT

 public:
  // Builds the window from its design; the run must outlive it.
  explicit TForm1(TTestRun& run, QWidget* parent = nullptr);
  ~TForm1() override;

  void ShowQuestion(const TTextLine& text) override;
  void ShowAnswers(const TTextLine& first) override;
  void AppendAnswer(const TTextLine& next) override;
  // Closes the window; the message loop then returns and the entry ends the program.
  void EndProgram() override;
  // A press still runs: it waits on its files, and the run is its own until it is done.
  bool PressRunning() const noexcept { return pressThread_.Running(); }

 private:
  void Button1Click();
  void PressDone(std::int32_t pressesBefore);
  void ShowWaiting();
  void EndWaiting();
  void otvetChange(const QString& text);
  void FitContent();

  std::unique_ptr<Ui::TForm1> ui;
  TTestRun& run_;
  const int codePage_;
  TSpokenBlock* spokenBlock_;           // a child of the form
  bool blockChanged_ = false;           // since the last press, a label was given a new text
  std::vector<QString> spokenAnswers_;  // the answers on show, as a screen reader gets them
  bool ending_ = false;                 // the last press is done; the window closes soon
  TRecordedPress press_;                // what the running press asks of the window
  bool waiting_ = false;                // Label1 says that the press waits for its file
  QString waitedQuestion_;              // Label1's text while the waiting text stands in for it
  QString waitedSpoken_;                // what screen readers were told of the block before
  bool answerEdited_ = false;        // the box changed while a press ran: the run learns it after
  TPressThread pressThread_{*this};  // last, so that it ends before the members its press uses
};

// What a screen reader learns of the test window itself.

// Makes Form1 a window (a frame) to screen readers, named by its caption, rather than a bare
// pane; safe to call any number of times.
void InstallFormAccessibility();

}  // namespace mctest
