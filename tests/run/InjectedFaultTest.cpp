// The result file under faults that a real file system gives only now and then: a sync that
// fails after the write went through, as on a full network share, an interrupted write, a cut-back
// that fails, a descriptor that a share no longer knows, a lock refused with another errno, and a
// rename while a line goes in.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "FileHandle.h"
#include "Fixtures.h"
#include "InjectedFault.h"
#include "IoError.h"
#include "QuestionFile.h"
#include "ResultFile.h"

namespace mctest {
namespace {

using testing::ReadFile;
using testing::TFaultyCall;
using testing::ThrowsIoError;
using testing::TInjectedAction;
using testing::TInjectedFault;
using testing::WriteFile;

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

// A share that stays full, or keeps failing its syncs, to the end: each press and then Close
// report the sync's own error, and the file holds only what a sync took. The cut-back's own sync
// fails too, so the file's time has moved since the program last looked: that is still no
// change by another program, and no reason to take the file under the name in place of this one.
struct SyncFailingCase {
  const char* name;
  int err;
};

const SyncFailingCase kSyncFailingCases[] = {{"ShareFull", ENOSPC}, {"ShareFailing", EIO}};

class SyncFailingTest : public InjectedFaultTest,
                        public ::testing::WithParamInterface<SyncFailingCase> {};

TEST_P(SyncFailingTest, ToTheEndMakesCloseFail) {
  const int code = IoCodeFromErrno(GetParam().err);
  TResultFile r;
  r.WriteLine("one");
  TInjectedFault failing(TFaultyCall::kFdatasync, TResultFile::kName, GetParam().err, 1000);
  EXPECT_THAT([&] { r.WriteLine("two"); }, ThrowsIoError(code));
  EXPECT_THAT([&] { r.WriteLine("three"); }, ThrowsIoError(code));
  EXPECT_EQ(r.PendingCount(), 2u);
  EXPECT_THAT([&] { r.Close(); }, ThrowsIoError(code));
  EXPECT_EQ(ReadFile(TResultFile::kName), "one\r\n");
}

INSTANTIATE_TEST_SUITE_P(InjectedFaultTest, SyncFailingTest, ::testing::ValuesIn(kSyncFailingCases),
                         testing::TRowName());

// A write that fails and takes nothing, and still moves the file's modification time on, as ext4
// and btrfs do at ENOSPC: the change is the program's own, so the answers wait for room and then
// go in, in order, rather than being held back for good as if another program had written.
struct OwnFailedWriteCase {
  const char* name;
  int err;
};

const OwnFailedWriteCase kOwnFailedWriteCases[] = {
    {"DiskFull", ENOSPC}, {"OverQuota", EDQUOT}, {"FileSizeLimit", EFBIG}};

class OwnFailedWriteTest : public InjectedFaultTest,
                           public ::testing::WithParamInterface<OwnFailedWriteCase> {};

TEST_P(OwnFailedWriteTest, IsNoChangeByAnotherProgram) {
  TResultFile r;
  r.WriteLine("one");
  int touches = 0;
  const auto touch = [&touches] {
    const struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000 + ++touches, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, TResultFile::kName, times, 0), 0);
  };
  {
    TInjectedFault full(TFaultyCall::kWrite, TResultFile::kName, GetParam().err, 2, touch);
    const int code = IoCodeFromErrno(GetParam().err);
    EXPECT_THAT([&] { r.WriteLine("two"); }, ThrowsIoError(code));
    EXPECT_THAT([&] { r.WriteLine("three"); }, ThrowsIoError(code)) << "the same failure again";
  }
  r.WriteLine("four");
  r.Close();
  EXPECT_EQ(ReadFile(TResultFile::kName), "one\r\ntwo\r\nthree\r\nfour\r\n");
}

INSTANTIATE_TEST_SUITE_P(InjectedFaultTest, OwnFailedWriteTest,
                         ::testing::ValuesIn(kOwnFailedWriteCases), testing::TRowName());

// A device that is full may take no byte and report no error: the line waits as at ENOSPC, and
// goes in at the next press.
TEST_F(InjectedFaultTest, WriteThatTakesNothingIsADiskFull) {
  TResultFile r;
  r.WriteLine("one");
  {
    TInjectedFault nothingTaken(TFaultyCall::kWrite, TResultFile::kName, 0);
    EXPECT_THAT([&] { r.WriteLine("two"); }, ThrowsIoError(kNoSpaceLeft));
  }
  EXPECT_EQ(r.PendingCount(), 1u);
  EXPECT_EQ(ReadFile(TResultFile::kName), "one\r\n");
  r.WriteLine("three");
  EXPECT_EQ(ReadFile(TResultFile::kName), "one\r\ntwo\r\nthree\r\n");
}

// The sync that lost the line and then the cut-back's own sync fail: a cut-back not known to be
// on the disk is a failed one, made again before the next line, whose own sync then goes through.
TEST_F(InjectedFaultTest, CutBackWhoseSyncFailsIsMadeAgain) {
  TResultFile r;
  r.WriteLine("one");
  {
    TInjectedFault lost(TFaultyCall::kFdatasync, TResultFile::kName, EIO, 2);
    EXPECT_THAT([&] { r.WriteLine("two"); }, ThrowsIoError(IoCodeFromErrno(EIO)));
    EXPECT_NO_THROW(r.WriteLine("three")) << "the second failed sync was the cut-back's";
  }
  r.Close();
  EXPECT_EQ(ReadFile(TResultFile::kName), "one\r\ntwo\r\nthree\r\n");
}

// The new file's entry in the folder cannot be synced: the start fails and leaves no file behind.
TEST_F(InjectedFaultTest, FailedStartLeavesNoNewFile) {
  TInjectedFault entryLost(TFaultyCall::kFsync, ".", EIO);
  EXPECT_THAT([] { TResultFile r; }, ThrowsIoError(IoCodeFromErrno(EIO)));
  EXPECT_FALSE(std::filesystem::exists(TResultFile::kName));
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

struct CutBackCase {
  const char* name;
  TFaultyCall call;  // the call of the cut-back that fails
};

const CutBackCase kCutBackCases[] = {{"FailingFtruncate", TFaultyCall::kFtruncate},
                                     {"FailingLseek", TFaultyCall::kLseek}};

class CutBackTest : public InjectedFaultTest, public ::testing::WithParamInterface<CutBackCase> {};

// The sync lost the line and the cut-back after it failed too, so the file still ends in the lost
// line (or the write position lies past its end): the next write cuts back first, and the line is
// in the file once, right after the line before it.
TEST_P(CutBackTest, FailedCutBackIsMadeBeforeTheNextWrite) {
  TResultFile r;
  r.WriteLine("one");
  {
    TInjectedFault lost(TFaultyCall::kFdatasync, TResultFile::kName, EIO);
    TInjectedFault stuck(GetParam().call, TResultFile::kName, EIO);
    EXPECT_THAT([&] { r.WriteLine("two"); }, ThrowsIoError(IoCodeFromErrno(EIO)));
  }
  EXPECT_EQ(r.PendingCount(), 1u);
  r.WriteLine("three");
  r.Close();
  EXPECT_EQ(ReadFile(TResultFile::kName), "one\r\ntwo\r\nthree\r\n");
}

INSTANTIATE_TEST_SUITE_P(InjectedFaultTest, CutBackTest, ::testing::ValuesIn(kCutBackCases),
                         testing::TRowName());

// The descriptor held is dead, as on sshfs after a reconnect, where a write on it fails before
// anything goes in.
struct DeadDescriptorCase {
  const char* name;
  int err;
  void (*meanwhile)();  // done to the file under the name before the write
  bool reopened;        // the file under the name is taken in the dead one's place
};

const DeadDescriptorCase kDeadDescriptorCases[] = {
    {"EioFileUnchanged", EIO, [] {}, true},
    {"EstaleFileUnchanged", ESTALE, [] {}, true},
    {"EioFileEmptied", EIO, [] { std::filesystem::resize_file(TResultFile::kName, 0); }, false},
    {"EioFileAppendedTo", EIO,
     [] { std::ofstream(TResultFile::kName, std::ios::app | std::ios::binary) << "x"; }, false},
    {"OtherErrorIsNoDeadDescriptor", ENOSPC, [] {}, false},
};

class DeadDescriptorTest : public InjectedFaultTest,
                           public ::testing::WithParamInterface<DeadDescriptorCase> {};

// The file under the name is opened again only where it holds just what was written; then the
// press records its answer as if nothing had happened. Otherwise the press reports the error and
// the answer waits.
TEST_P(DeadDescriptorTest, FileUnderTheNameIsOpenedAgainOnlyWhereItHoldsWhatWasWritten) {
  const DeadDescriptorCase& c = GetParam();
  TResultFile r;
  r.WriteLine("one");
  c.meanwhile();
  const std::string before = ReadFile(TResultFile::kName);
  {
    TInjectedFault dead(TFaultyCall::kWrite, TResultFile::kName, c.err);
    if (c.reopened) {
      EXPECT_NO_THROW(r.WriteLine("two"));
    } else {
      EXPECT_THROW(r.WriteLine("two"), EInOutError);
    }
  }
  EXPECT_EQ(r.PendingCount(), c.reopened ? 0u : 1u);
  EXPECT_EQ(ReadFile(TResultFile::kName), c.reopened ? "one\r\ntwo\r\n" : before);
}

INSTANTIATE_TEST_SUITE_P(InjectedFaultTest, DeadDescriptorTest,
                         ::testing::ValuesIn(kDeadDescriptorCases), testing::TRowName());

// While the dead descriptor is replaced, at every flock the program makes, another copy may not
// lock the file; nor after the replacement, nor after the end.
TEST_F(InjectedFaultTest, ReopenNeverLeavesTheFileUnlocked) {
  TResultFile r;
  r.WriteLine("one");
  const auto anotherCopyMayLock = [] {
    const TFileHandle other(::open(TResultFile::kName, O_RDONLY | O_CLOEXEC));
    return ::syscall(SYS_flock, other.Get(), LOCK_EX | LOCK_NB) == 0;
  };
  int unlocked = 0;
  {
    TInjectedAction probe(
        TFaultyCall::kFlock, TResultFile::kName, [&] { unlocked += anotherCopyMayLock(); }, 100);
    TInjectedFault dead(TFaultyCall::kWrite, TResultFile::kName, EIO);
    EXPECT_NO_THROW(r.WriteLine("two"));
  }
  EXPECT_EQ(unlocked, 0) << "flock calls at which another copy could lock the file";
  EXPECT_FALSE(anotherCopyMayLock()) << "after the reopen";
  r.WriteLine("three");
  r.Close();
  EXPECT_FALSE(anotherCopyMayLock()) << "after Close";
  EXPECT_EQ(ReadFile(TResultFile::kName), "one\r\ntwo\r\nthree\r\n");
}

// The errno of a refused lock: a lock another program holds is a sharing error, whichever errno
// the file system gives for it, and the file stays as it was; any other errno is a file system
// without such locks, where the files are used unlocked.
struct LockErrnoCase {
  const char* name;
  int err;
  bool refuses;
};

const LockErrnoCase kLockErrnoCases[] = {
    {"HeldOnThisMachine", EWOULDBLOCK, true},
    {"HeldThroughAnotherSmbClient", EACCES, true},  // the server's "lock not granted"
    {"NfsWithoutItsLockService", ENOLCK, false},
    {"LocksNotSupported", EOPNOTSUPP, false},
    {"LocksRejected", EINVAL, false},
};

class LockErrnoTest : public InjectedFaultTest,
                      public ::testing::WithParamInterface<LockErrnoCase> {};

TEST_P(LockErrnoTest, ResultFileStart) {
  WriteFile(TResultFile::kName, "first run's answers\r\n");
  TInjectedFault refused(TFaultyCall::kFlock, TResultFile::kName, GetParam().err);
  if (GetParam().refuses) {
    EXPECT_THAT([] { TResultFile r; }, ThrowsIoError(kSharingViolation));
    EXPECT_EQ(ReadFile(TResultFile::kName), "first run's answers\r\n");
  } else {
    TResultFile r;
    EXPECT_EQ(ReadFile(TResultFile::kName), "");
  }
}

TEST_P(LockErrnoTest, QuestionFileOpen) {
  WriteFile(TQuestionFile::kName, "question\r\n");
  TInjectedFault refused(TFaultyCall::kFlock, TQuestionFile::kName, GetParam().err);
  if (GetParam().refuses) {
    EXPECT_THAT([] { TQuestionFile q; }, ThrowsIoError(kSharingViolation));
  } else {
    TQuestionFile q;
    EXPECT_EQ(q.ReadLine().text, "question");
  }
}

INSTANTIATE_TEST_SUITE_P(InjectedFaultTest, LockErrnoTest, ::testing::ValuesIn(kLockErrnoCases),
                         testing::TRowName());

// On an SMB share the new descriptor's lock is refused with EACCES where the old one's stands in
// its way: the old one is kept for its lock, as where EWOULDBLOCK says so.
TEST_F(InjectedFaultTest, ReopenRefusedByTheOldLockWithEaccesKeepsIt) {
  TResultFile r;
  r.WriteLine("one");
  {
    TInjectedFault refused(TFaultyCall::kFlock, TResultFile::kName, EACCES);
    TInjectedFault dead(TFaultyCall::kWrite, TResultFile::kName, EIO);
    EXPECT_NO_THROW(r.WriteLine("two"));
  }
  const TFileHandle other(::open(TResultFile::kName, O_RDONLY | O_CLOEXEC));
  EXPECT_NE(::syscall(SYS_flock, other.Get(), LOCK_EX | LOCK_NB), 0) << "another copy could lock";
  r.WriteLine("three");
  EXPECT_EQ(ReadFile(TResultFile::kName), "one\r\ntwo\r\nthree\r\n");
}

// The name checked before the write leads to the file, but an editor saves over it while the line
// goes in: the check after the sync finds it, the line is cut off the file held and waits, and it
// goes in whole once the file is back under its name.
TEST_F(InjectedFaultTest, FileSavedOverDuringTheWriteKeepsTheLine) {
  TResultFile r;
  r.WriteLine("one");
  {
    TInjectedAction savedOver(TFaultyCall::kWrite, TResultFile::kName, [] {
      std::filesystem::rename(TResultFile::kName, "held");
      WriteFile(TResultFile::kName, "the editor's copy\n");
    });
    EXPECT_THAT([&] { r.WriteLine("two"); }, ThrowsIoError(kResultFileGone));
  }
  EXPECT_EQ(r.PendingCount(), 1u);
  EXPECT_EQ(ReadFile("held"), "one\r\n");
  EXPECT_EQ(ReadFile(TResultFile::kName), "the editor's copy\n");
  std::filesystem::rename("held", TResultFile::kName);
  r.WriteLine("three");
  r.Close();
  EXPECT_EQ(ReadFile(TResultFile::kName), "one\r\ntwo\r\nthree\r\n");
}

}  // namespace
}  // namespace mctest
