#include "TestRun.h"

#include <optional>
#include <utility>

#include "IoError.h"
#include "StrToInt.h"

namespace mctest {

void TTestRun::Start() {
  recordedBlocks_.reserve(kBlockCount);  // so that no press needs memory for its entry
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
  if (blockOnShow && !blockShown_) {
    ReadBlock(window);  // a failure cut the block short: finish it before it can be answered
    return;
  }
  const std::int32_t number = blockOnShow ? StrToInt(answerText_) : 0;
  const std::optional<EInOutError> writeError = Record(number);
  if (pressCount_ > kBlockCount) {
    window.EndProgram();  // an answer still queued is written, or reported, by Finish
    return;
  }
  linesRead_ = 0;
  blockShown_ = false;
  try {
    ReadBlock(window);
  } catch (...) {
    if (!writeError) throw;  // a lost answer matters more than a failed read
  }
  if (writeError) throw *writeError;
}

// Counts the press and records its answer; returns the error of a write that failed, the answer
// queued all the same. Any other failure (out of memory) changes nothing: only the handing over
// may take memory, and it keeps the answer when it fails. The answer is handed over, not copied:
// its block is done with, and a huge line would cost as much memory again.
std::optional<EInOutError> TTestRun::Record(std::int32_t number) {
  TTextLine* answers[] = {&answer1_, &answer2_, &answer3_};
  const bool records = number >= 1 && number <= 3;
  std::optional<EInOutError> writeError;
  if (records) {
    try {
      results_->WriteLine(std::move(*answers[number - 1]));
    } catch (const EInOutError& error) {
      writeError = error;
    }
  }
  ++pressCount_;
  recordedNumber_ = records ? number : 0;
  if (records) recordedBlocks_.push_back(pressCount_ - 1);  // into the room Start made
  return writeError;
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
  // What a failed press left of the block is shown again from its start, so that a window call
  // that failed part-way leaves nothing behind.
  for (int shown = 0; shown < linesRead_; ++shown) Show(window, shown, *lines[shown]);
  bool tooLong = false;
  while (linesRead_ < kBlockLines) {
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
    Show(window, linesRead_++, line);
  }
  blockShown_ = true;
  // Nothing is read after the last block: the question file goes now, so that the end waits on no
  // file but the result file (closing a file on a share that is away waits out its timeout).
  if (pressCount_ == kBlockCount) questions_.reset();
  if (tooLong) throw EInOutError(kLineTooLong);
}

void TTestRun::Show(TTestWindow& window, int index, const TTextLine& line) {
  if (index == 0) {
    window.ShowQuestion(line);
  } else if (index == 1) {
    window.ShowAnswers(line);
  } else {
    window.AppendAnswer(line);
  }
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
