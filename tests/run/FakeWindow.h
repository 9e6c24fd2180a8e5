#pragma once

#include <functional>
#include <string>
#include <vector>

#include "TestWindow.h"

namespace mctest::testing {

// Records what the run shows; `onShow`, when set, runs at every call (to look at files then).
class TFakeWindow : public TTestWindow {
 public:
  void ShowQuestion(const TTextLine& text) override {
    questions.push_back(text);
    if (onShow) onShow();
  }
  void ShowAnswers(const TTextLine& text) override {
    answers = text;
    if (onShow) onShow();
  }
  void EndProgram() override { ++endCalls; }

  std::vector<std::string> questions;
  std::string answers;
  int endCalls = 0;
  std::function<void()> onShow;
};

}  // namespace mctest::testing
