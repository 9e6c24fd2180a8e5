#include "TestRun.h"

#include <exception>

#include "IoError.h"
#include "StrToInt.h"

namespace mctest {

void TTestRun::Start() {
  questions_.emplace();
  try {
    results_.emplace();
  } catch (...) {
    questions_.reset();
    throw;
  }
  answerText_ = std::string(kFirstAnswerText);
  pressCount_ = 0;
}

void TTestRun::Advance(TTestWindow& window) {
  if (pressCount_ > kBlockCount) return;  // the run has ended
  const bool blockOnShow = pressCount_ > 0;
  const std::int32_t number = blockOnShow ? StrToInt(answerText_) : 0;
  ++pressCount_;
  std::exception_ptr writeError;
  if (blockOnShow) {
    try {
      Record(number);
    } catch (const EInOutError&) {
      writeError = std::current_exception();
    }
  }
  if (pressCount_ > kBlockCount) {
    window.EndProgram();  // an answer still queued is written, or reported, by Finish
    return;
  }
  try {
    ShowNextBlock(window);
  } catch (const EInOutError&) {
    if (!writeError) throw;  // a lost answer matters more than a failed read
  }
  if (writeError) std::rethrow_exception(writeError);
}

void TTestRun::Record(std::int32_t number) {
  const TTextLine* answers[] = {&answer1_, &answer2_, &answer3_};
  if (number >= 1 && number <= 3) results_->WriteLine(*answers[number - 1]);
}

void TTestRun::ShowNextBlock(TTestWindow& window) {
  question_ = questions_->ReadLine();
  window.ShowQuestion(question_);
  answer1_ = questions_->ReadLine();
  TTextLine shown = answer1_;
  window.ShowAnswers(shown);
  answer2_ = questions_->ReadLine();
  shown.append(" ").append(answer2_);
  window.ShowAnswers(shown);
  answer3_ = questions_->ReadLine();
  shown.append(" ").append(answer3_);
  window.ShowAnswers(shown);
}

void TTestRun::Finish() {
  questions_.reset();
  if (results_) results_->Close();
}

}  // namespace mctest
