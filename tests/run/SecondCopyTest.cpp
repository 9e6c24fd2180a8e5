// A second copy of the program started on the same folder through another path to it: a bindfs
// view, as two kiosks that mount the same network home. Where the view carries the lock to the
// folder it is refused and the file stays as it was; where the lock stays in the view, the second
// copy empties the file, and the first finds every answer it recorded lost.
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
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

struct SecondCopyCase {
  const char* name;
  bool forwardsLocks;  // bindfs --enable-lock-forwarding, which needs --multithreaded
};

const SecondCopyCase kSecondCopyCases[] = {{"ViewThatCarriesTheLock", true},
                                           {"ViewThatKeepsTheLockToItself", false}};

class SecondCopyTest : public testing::TTempDirTest,
                       public ::testing::WithParamInterface<SecondCopyCase> {
 protected:
  void TearDown() override {
    ASSERT_EQ(::chdir(Dir().c_str()), 0);
    view_.reset();
    TTempDirTest::TearDown();
  }

  std::optional<testing::TFuseMount> view_;
};

TEST_P(SecondCopyTest, IsRefusedOrTheLossIsToldInFull) {
  const bool forwards = GetParam().forwardsLocks;
  if (std::system("command -v bindfs >/dev/null 2>&1") != 0) GTEST_SKIP() << "no bindfs here";
  std::filesystem::create_directory("folder");
  // Only this user uses the view; bindfs would ask for allow_other, which fuse.conf keeps to root.
  std::vector<std::string> argv = {"bindfs", "-f", "--no-allow-other"};
  if (forwards) argv.insert(argv.end(), {"--multithreaded", "--enable-lock-forwarding"});
  argv.insert(argv.end(), {"folder", "view"});
  view_.emplace(argv, "view");
  if (!view_->Unavailable().empty()) GTEST_SKIP() << view_->Unavailable();

  ASSERT_EQ(::chdir("folder"), 0);
  TResultFile first;
  first.WriteLine("one");
  first.WriteLine("two");
  ASSERT_EQ(::chdir("../view"), 0);
  if (forwards) {
    EXPECT_THAT([] { TResultFile second; }, ThrowsIoError(kSharingViolation));
  } else {
    TResultFile second;  // not refused: the lock taken in the folder is not seen here
    second.WriteLine("another candidate");
    second.Close();
  }
  ASSERT_EQ(::chdir("../folder"), 0);
  if (forwards) {
    first.WriteLine("three");
    first.Close();
    EXPECT_EQ(ReadFile(TResultFile::kName), "one\r\ntwo\r\nthree\r\n");
  } else {
    EXPECT_THAT([&] { first.WriteLine("three"); }, ThrowsIoError(kResultFileGone));
    EXPECT_EQ(first.LostCount(), 3u) << "the two answers emptied out and the one never written";
  }
}

INSTANTIATE_TEST_SUITE_P(SecondCopyTest, SecondCopyTest, ::testing::ValuesIn(kSecondCopyCases),
                         testing::TRowName());

}  // namespace
}  // namespace mctest
