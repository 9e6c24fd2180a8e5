#include "TestRun.h"

#include <optional>
#include <utility>

#include "IoError.h"
#include "StrToInt.h"

namespace mctest {

void TTestRun::Start() {
  questions_.emplace(maxLine_);
  try {
    results_.emplace();
  } catch (...) {
    questions_.reset();
    throw;
  }
  answerText_ = std::string(kFirstAnswerText);
  pressCount_ = 0;
  recordedNumber_ = 0;
  recordedBlocks_.clear();
}

void TTestRun::Advance(TTestWindow& window) {
  if (pressCount_ > kBlockCount) return;  // the run has ended
  const bool blockOnShow = pressCount_ > 0;
  if (blockOnShow && linesRead_ < kBlockLines) {
    ReadBlock(window);  // a failed read cut the block short: finish it before it can be answered
    return;
  }
  const std::int32_t number = blockOnShow ? StrToInt(answerText_) : 0;
  ++pressCount_;
  recordedNumber_ = 0;
  std::optional<EInOutError> writeError;
  if (blockOnShow) {
    try {
      Record(number);
    } catch (const EInOutError& error) {
      writeError = error;
    }
  }
  if (pressCount_ > kBlockCount) {
    window.EndProgram();  // an answer still queued is written, or reported, by Finish
    return;
  }
  linesRead_ = 0;
  try {
    ReadBlock(window);
  } catch (const EInOutError&) {
    if (!writeError) throw;  // a lost answer matters more than a failed read
  }
  if (writeError) throw *writeError;
}

// The answer is handed over, not copied: its block is done with, and a huge line would cost as
// much memory again.
void TTestRun::Record(std::int32_t number) {
  TTextLine* answers[] = {&answer1_, &answer2_, &answer3_};
  if (number < 1 || number > 3) return;
  recordedNumber_ = number;  // queued even if the write fails, so recorded all the same
  recordedBlocks_.push_back(pressCount_ - 1);  // the press that records has counted already
  results_->WriteLine(std::move(*answers[number - 1]));
}

std::vector<std::int32_t> TTestRun::UnwrittenBlocks() const {
  const std::size_t lost = results_ ? results_->LostCount() : 0;
  return {recordedBlocks_.end() - static_cast<std::ptrdiff_t>(lost), recordedBlocks_.end()};
}

std::vector<std::string_view> TTestRun::UnwrittenAnswers() const {
  std::vector<std::string_view> texts;
  if (!results_) return texts;
  for (const std::string& line : results_->Pending()) {
    texts.emplace_back(line.data(), line.size() - 2);  // without its CR LF
  }
  return texts;
}

void TTestRun::ReadBlock(TTestWindow& window) {
  TTextLine* lines[kBlockLines] = {&question_, &answer1_, &answer2_, &answer3_};
  bool tooLong = false;
  for (; linesRead_ < kBlockLines; ++linesRead_) {
    TTextLine& line = *lines[linesRead_];
    // The last block's line goes first, so two blocks never share memory. A failed read throws
    // here, and the reader keeps the line for the next try.
    TTextLine().swap(line);
    TReadLine read;
    try {
      read = questions_->ReadLine();
    } catch (...) {
      // The new question is on show: the last block's answers must not stay beside it.
      if (linesRead_ == 1) window.ShowAnswers(TTextLine());
      throw;
    }
    line = std::move(read.text);  // an overlong line, which the reader skips, stands empty
    tooLong = tooLong || read.tooLong;
    if (linesRead_ == 0) {
      window.ShowQuestion(line);
    } else if (linesRead_ == 1) {
      window.ShowAnswers(line);
    } else {
      window.AppendAnswer(line);
    }
  }
  if (tooLong) throw EInOutError(kLineTooLong);
}

void TTestRun::Finish() {
  if (std::exchange(finished_, true)) return;
  questions_.reset();
  if (results_) results_->Close();
}

void TTestRun::FinishAgain() {
  if (results_) results_->Close();
}

}  // namespace mctest
