// The result file under faults that a real file system gives only now and then: a sync that
// fails after the write went through, as on a full network share, and an interrupted write.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>

#include "Fixtures.h"
#include "InjectedFault.h"
#include "IoError.h"
#include "ResultFile.h"

namespace mctest {
namespace {

using testing::ReadFile;
using testing::TFaultyCall;
using testing::ThrowsIoError;
using testing::TInjectedFault;

class InjectedFaultTest : public testing::TTempDirTest {};

// The write took the line, the sync lost it: the line stays queued, the file is cut back to the
// last line a sync took, and the next press writes it again, in its place.
TEST_F(InjectedFaultTest, FailedSyncKeepsTheLineAndTheNextWriteRepeatsIt) {
  TResultFile r;
  r.WriteLine("one");
  {
    TInjectedFault lost(TFaultyCall::kFdatasync, TResultFile::kName, EIO);
    EXPECT_THAT([&] { r.WriteLine("two"); }, ThrowsIoError(IoCodeFromErrno(EIO)));
  }
  EXPECT_EQ(r.PendingCount(), 1u);
  EXPECT_EQ(ReadFile(TResultFile::kName), "one\r\n");
  r.WriteLine("three");
  EXPECT_EQ(r.PendingCount(), 0u);
  r.Close();
  EXPECT_EQ(ReadFile(TResultFile::kName), "one\r\ntwo\r\nthree\r\n");
}

// A share that stays full to the end: Close reports the loss, and the file holds only what a sync
// took.
TEST_F(InjectedFaultTest, SyncFailingToTheEndMakesCloseFail) {
  TResultFile r;
  r.WriteLine("one");
  TInjectedFault full(TFaultyCall::kFdatasync, TResultFile::kName, ENOSPC, 1000);
  EXPECT_THAT([&] { r.WriteLine("two"); }, ThrowsIoError(kNoSpaceLeft));
  EXPECT_THAT([&] { r.WriteLine("three"); }, ThrowsIoError(kNoSpaceLeft));
  EXPECT_EQ(r.PendingCount(), 2u);
  EXPECT_THAT([&] { r.Close(); }, ThrowsIoError(kNoSpaceLeft));
  EXPECT_EQ(ReadFile(TResultFile::kName), "one\r\n");
}

// A signal that comes in the middle of a write (on a network file system, say) is no failure: the
// write is made again, no error is shown and the line is in the file once.
TEST_F(InjectedFaultTest, InterruptedWriteIsRetriedWithoutAnError) {
  TResultFile r;
  TInjectedFault interrupted(TFaultyCall::kWrite, TResultFile::kName, EINTR, 3);
  EXPECT_NO_THROW(r.WriteLine("a"));
  EXPECT_EQ(r.PendingCount(), 0u);
  EXPECT_EQ(ReadFile(TResultFile::kName), "a\r\n");
}

}  // namespace
}  // namespace mctest
