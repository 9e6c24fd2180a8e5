// The result file on a share that cuts a file back only through a descriptor that may also read,
// as smbnetfs does: the start, a new file and a cut-back after a failed write all work there.
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Fixtures.h"
#include "FuseMount.h"
#include "IoError.h"
#include "ResultFile.h"

namespace mctest {
namespace {

using testing::ReadFile;
using testing::ThrowsIoError;

class WriteOnlyTruncateShareTest : public testing::TTempDirTest {
 protected:
  void SetUp() override {
    TTempDirTest::SetUp();
#ifndef MCTEST_WRITE_ONLY_TRUNCATE_FS
    GTEST_SKIP() << "built without libfuse3's headers (libfuse3-dev)";
#else
    std::filesystem::create_directory("folder");
    share_.emplace(std::vector<std::string>{MCTEST_WRITE_ONLY_TRUNCATE_FS, "folder", "share"},
                   "share");
    if (!share_->Unavailable().empty()) GTEST_SKIP() << share_->Unavailable();
#endif
  }
  void TearDown() override {
    ASSERT_EQ(::chdir(Dir().c_str()), 0);
    share_.reset();
    TTempDirTest::TearDown();
  }

  // What the share's folder holds under the name.
  static std::string Held() { return ReadFile("../folder/results.txt"); }

  std::optional<testing::TFuseMount> share_;
};

// Two runs in a row: the first makes the file, the second empties the first's answers.
TEST_F(WriteOnlyTruncateShareTest, NewFileIsWrittenAndThenEmptiedByTheNextRun) {
  ASSERT_EQ(::chdir("share"), 0);
  for (const char* answer : {"first run's", "second run's"}) {
    TResultFile r;
    EXPECT_EQ(Held(), "") << "at the start of the " << answer;
    r.WriteLine(answer);
    r.Close();
    EXPECT_EQ(Held(), std::string(answer) + "\r\n");
  }
}

// A write that stops part-way at a file size limit is cut back there too, and goes in whole once
// the limit is lifted.
TEST_F(WriteOnlyTruncateShareTest, WriteStoppedPartWayIsCutBack) {
  ASSERT_EQ(::chdir("share"), 0);
  TResultFile r;
  r.WriteLine("one");
  {
    testing::TFileSizeLimit limit(7);
    EXPECT_THAT([&] { r.WriteLine("two"); }, ThrowsIoError(IoCodeFromErrno(EFBIG)));
  }
  EXPECT_EQ(Held(), "one\r\n");
  r.WriteLine("three");
  r.Close();
  EXPECT_EQ(Held(), "one\r\ntwo\r\nthree\r\n");
}

}  // namespace
}  // namespace mctest
