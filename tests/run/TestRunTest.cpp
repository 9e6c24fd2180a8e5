// A whole run on real files with a fake window: press order, recording, errors and the end.
#include "TestRun.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "FakeWindow.h"
#include "FileHandle.h"
#include "Fixtures.h"
#include "IoError.h"
#include "StrToInt.h"

namespace mctest {
namespace {

using testing::ReadFile;
using ::testing::StrEq;
using testing::TFakeWindow;
using testing::ThrowsIoError;
using ::testing::ThrowsMessage;
using testing::WriteFile;

// Block k (1-based) is "Qk", "Ak.1", "Ak.2", "Ak.3".
std::string Blocks(int count) {
  // A longer text begins with the shorter one, so Blocks(2).substr(Blocks(1).size()) is block 2
  // alone, as later tests use it.
  std::string text;
  for (int k = 1; k <= count; ++k) {
    const std::string n = std::to_string(k);
    text += "Q" + n + "\r\nA" + n + ".1\r\nA" + n + ".2\r\nA" + n + ".3\r\n";
  }
  return text;
}

class TestRunTest : public testing::TTempDirTest {
 protected:
  void StartWith(const std::string& questions) {
    WriteFile("base.in", questions);
    run.Start();
  }
  // The text answers the block shown by the press before. What Advance throws passes through to
  // the test.
  void Press(const std::string& answerText) {
    run.SetAnswerText(answerText);
    run.Advance(window);
  }

  TTestRun run;
  TFakeWindow window;
};

// Nine presses make a full run: the first shows block 1, the next seven record an answer and show
// another block, and the ninth records A8.3 and ends. With ten blocks on file, the data does not
// run out first.
TEST_F(TestRunTest, EachPressRecordsTheAnswerToTheBlockOnShow) {
  StartWith(Blocks(10));
  run.Advance(window);  // the first press only shows block 1
  EXPECT_EQ(window.questions.back(), "Q1");
  EXPECT_EQ(window.answers, "A1.1 A1.2 A1.3");
  EXPECT_EQ(ReadFile("results.txt"), "");
  const std::vector<std::string> choices = {"2", "3", "1", "2", "3", "1", "2", "3"};
  for (const std::string& choice : choices) Press(choice);
  EXPECT_EQ(window.endCalls, 1);
  EXPECT_EQ(run.PressCount(), 9);
  EXPECT_EQ(window.questions,
            (std::vector<std::string>{"Q1", "Q2", "Q3", "Q4", "Q5", "Q6", "Q7", "Q8"}))
      << "block 9 is never read";
  run.Finish();
  EXPECT_EQ(ReadFile("results.txt"),
            "A1.2\r\nA2.3\r\nA3.1\r\nA4.2\r\nA5.3\r\nA6.1\r\nA7.2\r\nA8.3\r\n");
}

// Each line goes to the window once, as it is read: the answers are never joined into one more
// copy of all three, which for huge lines would cost as much memory again.
TEST_F(TestRunTest, WindowGetsEachLineOnceAsItIsRead) {
  StartWith(Blocks(2));
  run.Advance(window);
  run.Advance(window);
  EXPECT_EQ(window.calls,
            (std::vector<std::string>{"ShowQuestion Q1", "ShowAnswers A1.1", "AppendAnswer A1.2",
                                      "AppendAnswer A1.3", "ShowQuestion Q2", "ShowAnswers A2.1",
                                      "AppendAnswer A2.2", "AppendAnswer A2.3"}));
}

// SetAnswerText is not called, so the text a run starts with has to choose answer 1. Nine presses
// give eight lines, as the first records nothing.
TEST_F(TestRunTest, UntouchedBoxRecordsTheFirstAnswerOfEveryBlock) {
  StartWith(Blocks(8));
  for (int i = 0; i < 9; ++i) run.Advance(window);
  run.Finish();
  EXPECT_EQ(ReadFile("results.txt"),
            "A1.1\r\nA2.1\r\nA3.1\r\nA4.1\r\nA5.1\r\nA6.1\r\nA7.1\r\nA8.1\r\n");
}

TEST_F(TestRunTest, PressesAfterTheEndDoNothing) {
  StartWith(Blocks(8));
  for (int i = 0; i < 12; ++i) run.Advance(window);
  EXPECT_EQ(run.PressCount(), 9);
  EXPECT_EQ(window.endCalls, 1);
}

struct AnswerTextCase {
  const char* name;
  const char* text;
  const char* recorded;
  std::int32_t number;  // what the window is told was recorded
};

// Valid integers outside 1 to 3 raise no error: they write no line and report 0. Text that is no
// integer throws instead and holds the run at its block.
const AnswerTextCase kAnswerTextCases[] = {
    {"One", "1", "A1.1\r\n", 1},
    {"LeadingSpace", " 2", "A1.2\r\n", 2},
    {"PlusSign", "+3", "A1.3\r\n", 3},
    {"DollarHex", "$2", "A1.2\r\n", 2},
    {"XHex", "x2", "A1.2\r\n", 2},
    {"ZeroXHex", "0x2", "A1.2\r\n", 2},
    {"LeadingZero", "03", "A1.3\r\n", 3},
    {"ZeroChoosesNone", "0", "", 0},
    {"FourChoosesNone", "4", "", 0},
    {"MinusOneChoosesNone", "-1", "", 0},
    {"Int32MaxChoosesNone", "2147483647", "", 0},
    {"Int32MinChoosesNone", "-2147483648", "", 0},
};

class AnswerTextTest : public TestRunTest, public ::testing::WithParamInterface<AnswerTextCase> {};

TEST_P(AnswerTextTest, ChoosesByItsNumber) {
  StartWith(Blocks(2));
  run.Advance(window);
  EXPECT_EQ(run.RecordedNumber(), 0) << "the first press records nothing";
  Press(GetParam().text);
  EXPECT_EQ(run.RecordedNumber(), GetParam().number);
  run.Finish();
  EXPECT_EQ(ReadFile("results.txt"), GetParam().recorded);
}

INSTANTIATE_TEST_SUITE_P(TestRunTest, AnswerTextTest, ::testing::ValuesIn(kAnswerTextCases),
                         testing::TRowName());

// The text has to be parsed before anything in the run changes: after each bad text the count is
// still 1 and Q1 still on show. The single line at the end shows that no failed press recorded
// anything.
TEST_F(TestRunTest, MistypedAnswerLeavesTheBlockOnShowUntilCorrected) {
  StartWith(Blocks(3));
  run.Advance(window);
  for (const char* wrong : {"abc", "", "2 ", "2147483648"}) {
    run.SetAnswerText(wrong);
    EXPECT_THAT([&] { run.Advance(window); },
                ThrowsMessage<EConvertError>(
                    StrEq("'" + std::string(wrong) + "' is not a valid integer value")))
        << "answer text '" << wrong << "'";
    EXPECT_EQ(run.PressCount(), 1) << "the failed press does not count";
    EXPECT_EQ(window.questions.back(), "Q1");
  }
  Press("3");
  EXPECT_EQ(window.questions.back(), "Q2");
  EXPECT_EQ(ReadFile("results.txt"), "A1.3\r\n");
}

// No block is on show yet, so the text is not parsed; parsing it would throw EConvertError out of
// Press.
TEST_F(TestRunTest, FirstPressIgnoresTheAnswerText) {
  StartWith(Blocks(1));
  Press("not a number");
  EXPECT_EQ(window.questions.back(), "Q1");
}

// The data ends after Q2, so its three answers are empty and, joined by spaces, leave just two
// spaces. An empty answer still writes its CR LF, which gives two empty lines after B.
TEST_F(TestRunTest, PastTheEndBlocksAreEmptyAndRecordEmptyLines) {
  StartWith("Q1\nA\nB\nC\nQ2\n");
  run.Advance(window);
  Press("2");
  EXPECT_EQ(window.questions.back(), "Q2");
  EXPECT_EQ(window.answers, "  ");
  Press("1");
  EXPECT_EQ(window.questions.back(), "");
  Press("3");
  run.Finish();
  EXPECT_EQ(ReadFile("results.txt"), "B\r\n\r\n\r\n");
}

TEST_F(TestRunTest, EmptyQuestionFileRunsOnEmptyBlocks) {
  StartWith("");
  for (int i = 0; i < 9; ++i) run.Advance(window);
  run.Finish();
  EXPECT_EQ(window.endCalls, 1);
  EXPECT_EQ(ReadFile("results.txt"), "\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n") << "eight empty answers";
}

TEST_F(TestRunTest, EveryRecordedAnswerIsOnDiskBeforeTheNextBlockIsShown) {
  StartWith(Blocks(8));
  std::string expected;
  window.onShow = [&] { EXPECT_EQ(ReadFile("results.txt"), expected); };
  run.Advance(window);
  for (int k = 1; k <= 8; ++k) {
    // Extended before the press: when block k + 1 is shown, the hook must already find k lines in
    // the file.
    expected += "A" + std::to_string(k) + ".2\r\n";
    Press("2");
  }
}

// The end then waits on no file but the result file: closing one on a share that is away waits
// out the share's timeout.
TEST_F(TestRunTest, QuestionFileIsLetGoOnceTheLastBlockIsRead) {
  StartWith(Blocks(10));
  const TFileHandle other(::open("base.in", O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(other.IsOpen());
  run.Advance(window);
  for (int k = 2; k < TTestRun::kBlockCount; ++k) Press("1");
  EXPECT_NE(::flock(other.Get(), LOCK_EX | LOCK_NB), 0) << "let go with block 8 still to read";
  Press("2");
  EXPECT_EQ(window.questions.back(), "Q8");
  EXPECT_EQ(::flock(other.Get(), LOCK_EX | LOCK_NB), 0) << "still held once block 8 is read";
  Press("3");
  run.Finish();
  EXPECT_EQ(ReadFile("results.txt"),
            "A1.1\r\nA2.1\r\nA3.1\r\nA4.1\r\nA5.1\r\nA6.1\r\nA7.2\r\nA8.3\r\n");
}

// A FIFO whose writer has sent only part of the file: the read of the rest fails for now.
TEST_F(TestRunTest, BlockCutShortByAFailedReadIsFinishedBeforeItCanBeAnswered) {
  ASSERT_EQ(::mkfifo("base.in", 0600), 0);
  // The run opens its end first: opening a FIFO for writing only waits for a reader, so the next
  // line would hang if it came before Start.
  run.Start();
  TFileHandle writer(::open("base.in", O_WRONLY));
  const std::string all = Blocks(3);
  const std::size_t cut = all.find("A2.2");  // block 1, then block 2 up to its second answer
  ASSERT_EQ(::write(writer.Get(), all.data(), cut), static_cast<ssize_t>(cut));
  run.Advance(window);
  EXPECT_THROW(Press("2"), EInOutError);  // records A1.2, then block 2 stops after A2.1
  EXPECT_EQ(window.questions.back(), "Q2");
  EXPECT_EQ(window.answers, "A2.1");
  EXPECT_THROW(Press("3"), EInOutError) << "still no data: the block stays unfinished";
  ASSERT_EQ(::write(writer.Get(), all.data() + cut, all.size() - cut),
            static_cast<ssize_t>(all.size() - cut));
  // A press that finishes a cut block adds nothing to the count or the file, so the count stays at
  // 2. Its 3 is not taken as an answer; the press after it records A2.3.
  Press("3");  // only finishes block 2
  EXPECT_EQ(window.answers, "A2.1 A2.2 A2.3");
  EXPECT_EQ(run.PressCount(), 2);
  EXPECT_EQ(ReadFile("results.txt"), "A1.2\r\n") << "nothing recorded twice or from half a block";
  Press("3");
  EXPECT_EQ(window.questions.back(), "Q3");
  EXPECT_EQ(ReadFile("results.txt"), "A1.2\r\nA2.3\r\n");
}

TEST_F(TestRunTest, ReadStoppedAfterTheQuestionShowsNoAnswersOfTheLastBlock) {
  ASSERT_EQ(::mkfifo("base.in", 0600), 0);
  run.Start();
  TFileHandle writer(::open("base.in", O_WRONLY));
  const std::string all = Blocks(2);
  const std::size_t cut = all.find("A2.1");  // block 1, then block 2's question alone
  ASSERT_EQ(::write(writer.Get(), all.data(), cut), static_cast<ssize_t>(cut));
  run.Advance(window);
  EXPECT_THROW(Press("2"), EInOutError);
  EXPECT_EQ(window.questions.back(), "Q2");
  EXPECT_EQ(window.answers, "") << "block 1's answers beside block 2's question";
  ASSERT_EQ(::write(writer.Get(), all.data() + cut, all.size() - cut),
            static_cast<ssize_t>(all.size() - cut));
  Press("3");
  EXPECT_EQ(window.answers, "A2.1 A2.2 A2.3");
}

// With a limit of 8 the second answer stands empty, hence the two spaces in a row. The error comes
// after A1.3 is shown, so the block is complete: the next press records choice 2 as an empty line
// and goes on to Q2.
TEST_F(TestRunTest, OverlongLineStandsEmptyAndTheBlocksStayInStep) {
  TTestRun limited(8);
  WriteFile("base.in",
            "Q1\nA1.1\nthis answer is too long\nA1.3\n" + Blocks(2).substr(Blocks(1).size()));
  limited.Start();
  EXPECT_THAT([&] { limited.Advance(window); }, ThrowsMessage<EInOutError>(StrEq("Line too long")))
      << "the overlong line must be reported";
  EXPECT_EQ(window.answers, "A1.1  A1.3") << "the whole block is shown";
  limited.SetAnswerText("2");
  limited.Advance(window);
  EXPECT_EQ(window.questions.back(), "Q2");
  limited.SetAnswerText("3");
  limited.Advance(window);
  limited.Finish();
  EXPECT_EQ(ReadFile("results.txt"), "\r\nA2.3\r\n");
}

TEST_F(TestRunTest, EndingAtOnceLeavesAnEmptyResultFile) {
  WriteFile("results.txt", "from an earlier run\r\n");
  StartWith(Blocks(8));
  run.Finish();
  EXPECT_EQ(ReadFile("results.txt"), "");
}

// The question file has to be opened first, so that a run that cannot start has not yet emptied
// the earlier results.
TEST_F(TestRunTest, MissingQuestionFileLeavesAnExistingResultFileIntact) {
  WriteFile("results.txt", "from an earlier run\r\n");
  EXPECT_THAT([&] { run.Start(); }, ThrowsMessage<EInOutError>(StrEq("File not found")));
  EXPECT_EQ(ReadFile("results.txt"), "from an earlier run\r\n");
}

// `first` holds the result file in the same process, so the lock has to tell two opens by one
// process apart.
TEST_F(TestRunTest, LockedResultFileFailsAfterTheQuestionFileOpened) {
  WriteFile("base.in", Blocks(1));
  TTestRun first;
  first.Start();
  EXPECT_THAT([&] { run.Start(); }, ThrowsIoError(kSharingViolation));
}

// Writes to /dev/full fail with ENOSPC, which maps to 112. Presses two to eight each throw, the
// first of them checked to have shown its next block. The ninth throws nothing, as Finish reports
// the loss, once.
TEST_F(TestRunTest, FullDiskIsReportedAtThePressAfterTheNextBlockIsShown) {
  std::filesystem::create_symlink("/dev/full", "results.txt");
  StartWith(Blocks(8));
  run.Advance(window);
  EXPECT_THAT([&] { Press("2"); }, ThrowsMessage<EInOutError>(StrEq("I/O error 112")))
      << "the failed write must be reported";
  EXPECT_EQ(window.questions.back(), "Q2") << "the press went on";
  EXPECT_EQ(run.PressCount(), 2);
  for (int i = 0; i < 6; ++i) EXPECT_THROW(Press("1"), EInOutError);
  EXPECT_NO_THROW(Press("1")) << "the ninth press ends the run; Finish reports";
  EXPECT_EQ(window.endCalls, 1);
  EXPECT_THROW(run.Finish(), EInOutError);
  EXPECT_NO_THROW(run.Finish()) << "only the first call finishes, and reports";
}

// What is lost if the process ends now: the blocks of the answers still queued, and only those;
// a number that records nothing leaves its block out.
TEST_F(TestRunTest, UnwrittenBlocksAreThoseOfTheAnswersStillQueued) {
  // A1.2 is written; under the limit A2.1 fails and is queued, 7 records nothing for block 3, and
  // A4.3 is queued too. With the limit lifted, the press for block 5 writes the queue and then
  // A5.1.
  StartWith(Blocks(8));
  run.Advance(window);
  Press("2");
  {
    testing::TFileSizeLimit none(0);
    EXPECT_THROW(Press("1"), EInOutError);
    Press("7");
    EXPECT_THROW(Press("3"), EInOutError);
    EXPECT_EQ(run.UnwrittenBlocks(), (std::vector<std::int32_t>{2, 4}));
  }
  Press("1");
  EXPECT_EQ(run.UnwrittenBlocks(), std::vector<std::int32_t>{}) << "all written at the next press";
  EXPECT_EQ(ReadFile("results.txt"), "A1.2\r\nA2.1\r\nA4.3\r\nA5.1\r\n");
}

// The file emptied or replaced by another program after block 4: the answers in it are lost as
// much as those that could not go in, so all are named, with the texts still held; once the name
// leads to the file again as it was left, only those never written are.
struct LostFileCase {
  const char* name;
  void (*change)();
  void (*undo)();
};

const LostFileCase kLostFileCases[] = {
    {"EmptiedInPlace", [] { WriteFile("results.txt", ""); }, nullptr},
    {"SavedOver",
     [] {
       std::filesystem::rename("results.txt", "held");
       WriteFile("results.txt", "the editor's copy\n");
     },
     [] { std::filesystem::rename("held", "results.txt"); }},
};

class LostFileTest : public TestRunTest, public ::testing::WithParamInterface<LostFileCase> {};

TEST_P(LostFileTest, EveryAnswerNotInTheFileIsNamed) {
  StartWith(Blocks(8));
  run.Advance(window);
  for (int k = 1; k <= 4; ++k) Press("2");
  GetParam().change();
  EXPECT_THAT([&] { Press("3"); }, ThrowsIoError(kResultFileGone));
  EXPECT_THAT([&] { Press("1"); }, ThrowsIoError(kResultFileGone));
  EXPECT_EQ(run.UnwrittenBlocks(), (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_THAT(run.UnwrittenAnswers(), ::testing::ElementsAre("A5.3", "A6.1"));
  if (GetParam().undo == nullptr) return;
  GetParam().undo();
  Press("2");
  EXPECT_EQ(run.UnwrittenBlocks(), std::vector<std::int32_t>{});
  EXPECT_EQ(ReadFile("results.txt"), "A1.2\r\nA2.2\r\nA3.2\r\nA4.2\r\nA5.3\r\nA6.1\r\nA7.2\r\n");
}

INSTANTIATE_TEST_SUITE_P(TestRunTest, LostFileTest, ::testing::ValuesIn(kLostFileCases),
                         testing::TRowName());

// One press whose answer cannot be written (a file size limit stops it, as a full disk would) and
// whose next block cannot be read (a FIFO whose writer has sent block 1 only).
TEST_F(TestRunTest, FailedWriteIsReportedOverAFailedReadAtTheSamePress) {
  ASSERT_EQ(::mkfifo("base.in", 0600), 0);
  run.Start();
  TFileHandle writer(::open("base.in", O_WRONLY));
  const std::string first = Blocks(1);
  const std::string second = Blocks(2).substr(first.size());
  ASSERT_EQ(::write(writer.Get(), first.data(), first.size()), static_cast<ssize_t>(first.size()));
  run.Advance(window);
  {
    // A limit of 0 makes the write of A1.2 fail with EFBIG, while the FIFO, empty but with its
    // writer still open, makes the read of block 2 fail with EAGAIN. One press can throw only one
    // of them.
    testing::TFileSizeLimit none(0);
    EXPECT_THAT([&] { Press("2"); }, ThrowsIoError(IoCodeFromErrno(EFBIG)))
        << "the write's error, not the read's (" << IoCodeFromErrno(EAGAIN) << ")";
  }
  EXPECT_EQ(window.questions, std::vector<std::string>{"Q1"}) << "block 2 could not be read";
  EXPECT_EQ(ReadFile("results.txt"), "");
  ASSERT_EQ(::write(writer.Get(), second.data(), second.size()),
            static_cast<ssize_t>(second.size()));
  writer.Close();  // then block 3 reads as past the end instead of failing
  // Were this 3 taken as an answer, block 1 would be recorded a second time.
  Press("3");      // only finishes block 2
  EXPECT_EQ(window.questions.back(), "Q2");
  Press("3");
  EXPECT_EQ(ReadFile("results.txt"), "A1.2\r\nA2.3\r\n") << "the failed answer was kept, in order";
}

}  // namespace
}  // namespace mctest
