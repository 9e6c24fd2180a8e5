#pragma once

#include "TextLine.h"

namespace mctest {

// What the test run needs of the window that shows it.
class TTestWindow {
 public:
  virtual ~TTestWindow() = default;
  virtual void ShowQuestion(const TTextLine& text) = 0;
  // The block's answers, as they are read: `first` replaces what was shown, and each next answer
  // is added after what is shown and one space.
  virtual void ShowAnswers(const TTextLine& first) = 0;
  virtual void AppendAnswer(const TTextLine& next) = 0;
  // Ends the program with exit code 0 once the current handler returns.
  virtual void EndProgram() = 0;
};

}  // namespace mctest
