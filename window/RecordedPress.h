// What one press asks of the window, kept while the press runs away from the window's thread and
// shown there once it is done.
#pragma once

#include <exception>
#include <vector>

#include "TestWindow.h"
#include "TextLine.h"

namespace mctest {

class TRecordedPress : public TTestWindow {
 public:
  void ShowQuestion(const TTextLine& text) override { Keep(TCall::kQuestion, text); }
  void ShowAnswers(const TTextLine& first) override { Keep(TCall::kAnswers, first); }
  void AppendAnswer(const TTextLine& next) override { Keep(TCall::kAppend, next); }
  void EndProgram() override { calls_.push_back({TCall::kEnd, {}}); }

  // What the press threw, to be thrown again where it is shown.
  void KeepError(std::exception_ptr error) noexcept { error_ = std::move(error); }

  // Makes `window` the calls in order, then throws the press's error, if any; forgets both.
  void ShowIn(TTestWindow& window);

 private:
  struct TCall {
    enum TKind { kQuestion, kAnswers, kAppend, kEnd } kind;
    TTextLine text;
  };

  // Only as much of a line as a label shows is kept, so a huge line costs no second copy.
  void Keep(TCall::TKind kind, const TTextLine& text);

  std::vector<TCall> calls_;
  std::exception_ptr error_;
};

}  // namespace mctest
