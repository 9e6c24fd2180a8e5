// A run killed without warning keeps every answer recorded before the kill.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstddef>
#include <string>

#include "FakeWindow.h"
#include "Fixtures.h"
#include "ResultFile.h"
#include "TestRun.h"

namespace mctest {
namespace {

class KillTest : public testing::TTempDirTest {};

TEST_F(KillTest, SigkillAfterThreeAnswersLosesNone) {
  testing::WriteFile("base.in", "Q1\na\nb\nc\nQ2\nd\ne\nf\nQ3\ng\nh\ni\nQ4\nj\nk\nl\n");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    TTestRun run;
    testing::TFakeWindow window;
    run.Start();
    run.Advance(window);
    for (const char* choice : {"1", "2", "3"}) {
      run.SetAnswerText(choice);
      run.Advance(window);
    }
    (void)!::write(ready[1], "r", 1);
    ::pause();  // killed here, before any orderly end
    ::_exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(testing::ReadFile("results.txt"), "a\r\ne\r\ni\r\n");
}

// No program can act on a SIGKILL that comes in the middle of a write: a long answer is cut short
// then. What stays true is that every answer before it is whole and that the cut one, a part of
// the answer, is the only line no CR LF ends.
TEST_F(KillTest, SigkillDuringALongAnswerLeavesTheOnesBeforeWholeAndTheCutOneUnended) {
  constexpr std::size_t kLong = std::size_t{256} << 20;
  const pid_t child = ::fork();
  if (child == 0) {
    try {
      TResultFile r;
      r.WriteLine("a");
      r.WriteLine(std::string(kLong, 'x'));
    } catch (...) {
      ::_exit(1);
    }
    ::pause();
    ::_exit(0);
  }
  struct stat st {};
  while (::stat(TResultFile::kName, &st) != 0 || st.st_size <= 3) ::usleep(100);
  ::kill(child, SIGKILL);  // as soon as the long answer has begun to reach the file
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  const std::string got = testing::ReadFile(TResultFile::kName);
  ASSERT_GT(got.size(), 3u);
  EXPECT_EQ(got.substr(0, 3), "a\r\n");
  const std::string last = got.substr(3);
  if (last.ends_with("\r\n")) {
    EXPECT_EQ(last.size(), kLong + 2) << "a whole answer";
  } else {
    EXPECT_EQ(last.find_first_not_of('x'), std::string::npos) << "a part of the answer";
  }
}

}  // namespace
}  // namespace mctest
