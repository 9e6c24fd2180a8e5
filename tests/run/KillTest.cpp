// A run killed without warning keeps every answer recorded before the kill.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "FakeWindow.h"
#include "Fixtures.h"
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

}  // namespace
}  // namespace mctest
