// The two files on a real file system: opening, locking, kinds, durability and write failures.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "FileHandle.h"
#include "Fixtures.h"
#include "IoError.h"
#include "QuestionFile.h"
#include "ResultFile.h"

namespace mctest {
namespace {

using testing::ReadFile;
using testing::WriteFile;

int OpenErrorCode(auto open) {
  try {
    open();
  } catch (const EInOutError& e) {
    return e.ErrorCode();
  }
  return 0;
}

class QuestionFileTest : public testing::TTempDirTest {};

TEST_F(QuestionFileTest, OpenFailuresHaveTheirCodes) {
  EXPECT_EQ(OpenErrorCode([] { TQuestionFile q; }), kFileNotFound);
  std::filesystem::create_directory("base.in");
  EXPECT_EQ(OpenErrorCode([] { TQuestionFile q; }), kAccessDenied);
}

TEST_F(QuestionFileTest, UnreadableFileIsAccessDenied) {
  WriteFile("base.in", "q\n");
  ::chmod("base.in", 0);
  EXPECT_EQ(testing::RunUnprivileged([] { return OpenErrorCode([] { TQuestionFile q; }); }),
            kAccessDenied);
}

TEST_F(QuestionFileTest, FileLockedForWritingByAnotherProgramIsASharingError) {
  WriteFile("base.in", "q\n");
  TFileHandle writer(::open("base.in", O_RDWR));
  ASSERT_EQ(::flock(writer.Get(), LOCK_EX), 0);
  EXPECT_EQ(OpenErrorCode([] { TQuestionFile q; }), kSharingViolation);
  ::flock(writer.Get(), LOCK_UN);
  EXPECT_EQ(OpenErrorCode([] { TQuestionFile q; }), 0);
}

TEST_F(QuestionFileTest, ReadsAHugeLineWholeFromDisk) {
  const std::string line(TLineReader::kBlockSize * 5 / 2, 'h');
  WriteFile("base.in", "short\r\n" + line + "\r\nafter");
  TQuestionFile q;
  EXPECT_EQ(q.ReadLine(), "short");
  EXPECT_EQ(q.ReadLine(), line);
  EXPECT_EQ(q.ReadLine(), "after");
  EXPECT_EQ(q.ReadLine(), "");
}

TEST_F(QuestionFileTest, FifoWithoutWriterDoesNotBlock) {
  ASSERT_EQ(::mkfifo("base.in", 0600), 0);
  TQuestionFile q;  // would hang here if the open blocked
  EXPECT_EQ(q.ReadLine(), "");
}

class ResultFileTest : public testing::TTempDirTest {};

TEST_F(ResultFileTest, EmptiesAnExistingFileAndEndsLinesWithCrLf) {
  WriteFile("results.txt", "old contents\n");
  TResultFile r;
  EXPECT_EQ(ReadFile("results.txt"), "");
  r.WriteLine("a");
  r.WriteLine("");
  r.WriteLine(std::string("b\0c", 3));
  EXPECT_EQ(ReadFile("results.txt"), std::string("a\r\n\r\nb\0c\r\n", 10));
  r.Close();
  EXPECT_EQ(ReadFile("results.txt"), std::string("a\r\n\r\nb\0c\r\n", 10));
}

TEST_F(ResultFileTest, LockedFileIsASharingErrorAndStaysUntouched) {
  WriteFile("results.txt", "first run's answers\r\n");
  TFileHandle other(::open("results.txt", O_RDONLY));
  ASSERT_EQ(::flock(other.Get(), LOCK_SH), 0);
  EXPECT_EQ(OpenErrorCode([] { TResultFile r; }), kSharingViolation);
  EXPECT_EQ(ReadFile("results.txt"), "first run's answers\r\n");
}

TEST_F(ResultFileTest, ReadOnlyFileIsAccessDeniedAndStaysUntouched) {
  WriteFile("results.txt", "keep\r\n");
  ::chmod("results.txt", 0444);
  EXPECT_EQ(testing::RunUnprivileged([] { return OpenErrorCode([] { TResultFile r; }); }),
            kAccessDenied);
  EXPECT_EQ(ReadFile("results.txt"), "keep\r\n");
}

TEST_F(ResultFileTest, DirectoryIsAccessDenied) {
  std::filesystem::create_directory("results.txt");
  EXPECT_EQ(OpenErrorCode([] { TResultFile r; }), kAccessDenied);
}

TEST_F(ResultFileTest, BlockDeviceIsTheWrongKind) {
  if (::mknod("results.txt", S_IFBLK | 0600, ::makedev(7, 0)) != 0) {
    GTEST_SKIP() << "cannot make a block device node here";
  }
  EXPECT_EQ(OpenErrorCode([] { TResultFile r; }), kWrongFileKind);
}

TEST_F(ResultFileTest, FifoWithoutReaderFailsAtOnceAndWithReaderGetsEachLine) {
  ASSERT_EQ(::mkfifo("results.txt", 0600), 0);
  EXPECT_NE(OpenErrorCode([] { TResultFile r; }), 0);
  TFileHandle reader(::open("results.txt", O_RDONLY | O_NONBLOCK));
  TResultFile r;
  r.WriteLine("x");
  char got[8] = {};
  EXPECT_EQ(::read(reader.Get(), got, sizeof got), 3);
  EXPECT_STREQ(got, "x\r\n");
}

TEST_F(ResultFileTest, DeviceIsNotLockedSoTwoRunsCanBothWriteToIt) {
  std::filesystem::create_symlink("/dev/null", "results.txt");
  TResultFile first;
  TResultFile second;  // a lock on the device would be one for the whole machine
  EXPECT_NO_THROW(first.WriteLine("a"));
  EXPECT_NO_THROW(second.WriteLine("b"));
}

TEST_F(ResultFileTest, FullDeviceKeepsEveryLinePendingAndCloseReportsIt) {
  std::filesystem::create_symlink("/dev/full", "results.txt");
  TResultFile r;
  for (std::size_t pending = 1; pending <= 3; ++pending) {
    try {
      r.WriteLine("answer");
      FAIL() << "a full device must be reported";
    } catch (const EInOutError& e) {
      EXPECT_EQ(e.ErrorCode(), kNoSpaceLeft);
      EXPECT_STREQ(e.what(), "I/O error 112");
    }
    EXPECT_EQ(r.PendingCount(), pending);
  }
  EXPECT_EQ(OpenErrorCode([&] { r.Close(); }), kNoSpaceLeft);
}

// A file size limit makes a write stop part-way, like a disk that fills up under the program.
TEST_F(ResultFileTest, PartlyWrittenLineIsCompletedOnceAndInOrderAfterTheFault) {
  TResultFile r;
  r.WriteLine("one");  // 5 bytes
  {
    testing::TFileSizeLimit tight(8);
    EXPECT_THROW(r.WriteLine("two"), EInOutError);  // 3 of its 5 bytes fit
    EXPECT_THROW(r.WriteLine("three"), EInOutError);
  }
  EXPECT_EQ(ReadFile("results.txt"), "one\r\ntwo");
  r.WriteLine("four");
  EXPECT_EQ(r.PendingCount(), 0u);
  EXPECT_EQ(ReadFile("results.txt"), "one\r\ntwo\r\nthree\r\nfour\r\n");
}

TEST_F(ResultFileTest, CloseWritesWhatIsStillPending) {
  TResultFile r;
  {
    testing::TFileSizeLimit none(0);
    EXPECT_THROW(r.WriteLine("late"), EInOutError);
  }
  r.Close();
  EXPECT_EQ(ReadFile("results.txt"), "late\r\n");
}

}  // namespace
}  // namespace mctest
