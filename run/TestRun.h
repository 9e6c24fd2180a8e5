// The one run of the test a process makes.
//
// Start opens "base.in" and then empties "results.txt". Each press of the button is an Advance:
// the first shows block 1; every later press first records the answer to the block on show, by
// the answer text (1, 2 or 3; other numbers record nothing), then shows the next block; the ninth
// press records the answer to block 8 and ends the program. The question file is closed once block
// 8 is read, or by Finish, which closes the result file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "IoError.h"
#include "QuestionFile.h"
#include "ResultFile.h"
#include "TestWindow.h"
#include "TextLine.h"

namespace mctest {

class TTestRun {
 public:
  explicit TTestRun(std::size_t maxLine = TLineReader::kDefaultMaxLine) : maxLine_(maxLine) {}

  static constexpr std::int32_t kBlockCount = 8;
  static constexpr char kFirstAnswerText[] = "1";  // the answer until the box is first changed

  // Throws EInOutError; if the question file fails, the result file is not touched.
  void Start();

  // One press. A mistyped answer throws EConvertError before anything happens, so the press does
  // not count and the block stays on show; so does running out of memory before the answer is
  // recorded (std::bad_alloc), which keeps the answer. An I/O error is thrown once the press is
  // done; an answer that could not be written stays queued and is written by a later press or by
  // Finish. A read, or a window call, that fails leaves the block unfinished: the next press only
  // shows it again and reads the rest of it, counting and recording nothing, so no answer is
  // taken from a half-read block. A line over the reader's limit stands empty in its block and is
  // reported once the block is shown.
  void Advance(TTestWindow& window);

  void SetAnswerText(std::string text) { answerText_ = std::move(text); }

  // Closes both files; throws EInOutError if a recorded answer could not be written. Only the
  // first call does anything, so every way out of the program may call it.
  void Finish();
  // After a Finish that failed, tries the result file once more (the share may be back); throws
  // EInOutError if an answer is still not written.
  void FinishAgain();

  // The block's lines as read so far. A press records before it reads, and hands the answer it
  // records over to the result file: that answer stays empty until the next block is read.
  const TTextLine& Question() const noexcept { return question_; }
  const TTextLine& Answer1() const noexcept { return answer1_; }
  const TTextLine& Answer2() const noexcept { return answer2_; }
  const TTextLine& Answer3() const noexcept { return answer3_; }
  const std::string& AnswerText() const noexcept { return answerText_; }
  std::int32_t PressCount() const noexcept { return pressCount_; }
  // The number of the answer that the last press to count recorded (1, 2 or 3), or 0 if it
  // recorded none: the first press, or a number outside 1-3.
  std::int32_t RecordedNumber() const noexcept { return recordedNumber_; }
  // The blocks whose recorded answers are not in the result file, in order: what is lost when
  // the process ends before they could be written, and all that the file no longer holds.
  std::vector<std::int32_t> UnwrittenBlocks() const;
  // The texts still held of the last of them, those never written, in the same order.
  std::vector<std::string_view> UnwrittenAnswers() const;

 private:
  static constexpr int kBlockLines = 4;

  std::optional<EInOutError> Record(std::int32_t number);
  void ReadBlock(TTestWindow& window);  // from the first line of the block not yet read
  static void Show(TTestWindow& window, int index,
                   const TTextLine& line);  // line `index` of a block

  const std::size_t maxLine_;
  std::optional<TQuestionFile> questions_;
  std::optional<TResultFile> results_;
  TTextLine question_, answer1_, answer2_, answer3_;
  std::string answerText_ = kFirstAnswerText;
  std::int32_t pressCount_ = 0;
  std::int32_t recordedNumber_ = 0;
  int linesRead_ = 0;                         // of the block on show
  bool blockShown_ = false;                   // all its lines are on show
  std::vector<std::int32_t> recordedBlocks_;  // the blocks whose answer was recorded, in order
  bool finished_ = false;
};

}  // namespace mctest
