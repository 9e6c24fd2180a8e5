#pragma once

#include <functional>
#include <string>
#include <vector>

#include "TestWindow.h"

namespace mctest::testing {

// Records what the run shows: the questions, the answers as Label2 would read them, and every call
// in order; `onShow`, when set, runs at every call (to look at files then).
class TFakeWindow : public TTestWindow {
 public:
  void ShowQuestion(const TTextLine& text) override {
    questions.push_back(text);
    Called("ShowQuestion", text);
  }
  void ShowAnswers(const TTextLine& first) override {
    answers = first;
    Called("ShowAnswers", first);
  }
  void AppendAnswer(const TTextLine& next) override {
    answers.append(1, ' ').append(next);
    Called("AppendAnswer", next);
  }
  void EndProgram() override { ++endCalls; }

  std::vector<std::string> questions;
  std::string answers;
  std::vector<std::string> calls;  // "ShowAnswers A1.1", ...
  int endCalls = 0;
  std::function<void()> onShow;

 private:
  void Called(const char* name, const TTextLine& text) {
    calls.push_back(name + (" " + text));
    if (onShow) onShow();
  }
};

}  // namespace mctest::testing
