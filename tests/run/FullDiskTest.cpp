// The result file on real disk file systems that fill up and free up again: a full disk, a user's
// quota, a file size limit. The program's own failed writes and cut-backs are no change by another
// program, so the answers that waited go in once there is room.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>

#include "DiskImage.h"
#include "Fixtures.h"
#include "IoError.h"
#include "ResultFile.h"

namespace mctest {
namespace {

using testing::ReadFile;

constexpr uid_t kNobody = 65534;

enum class TShortage { kDiskFull, kQuota, kFileSizeLimit };

struct FullDiskCase {
  const char* name;
  const char* kind;
  TShortage shortage;
};

const FullDiskCase kFullDiskCases[] = {
    {"Ext4Full", "ext4", TShortage::kDiskFull},
    {"BtrfsFull", "btrfs", TShortage::kDiskFull},
    {"XfsFull", "xfs", TShortage::kDiskFull},
    // A btrfs quota group: the user quotas of ext4 and xfs need a kernel built with them, which
    // these machines' is not.
    {"BtrfsOverQuota", "btrfs", TShortage::kQuota},
    {"Ext4FileSizeLimit", "ext4", TShortage::kFileSizeLimit},
    {"BtrfsFileSizeLimit", "btrfs", TShortage::kFileSizeLimit},
    {"XfsFileSizeLimit", "xfs", TShortage::kFileSizeLimit},
};

// Writes "filler" until the disk or the quota has no room left.
void Fill() {
  const int fd = ::open("filler", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  const std::string block(4096, 'f');
  while (fd >= 0 && ::write(fd, block.data(), block.size()) > 0) {
  }
  ::close(fd);
}

void Free() {
  ::unlink("filler");
  ::sync();  // btrfs and ext4 hand freed blocks back once the transaction is committed
}

void LimitFileSize(rlim_t bytes) {
  rlimit limit{};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = bytes;
  ::setrlimit(RLIMIT_FSIZE, &limit);
}

// What went wrong in the child, as its exit status.
enum TStep : int {
  kPassed = 0,
  kNoFailureWhileFull = 1,
  kSecondFailureNotTheSame = 2,  // the program's own failed write taken for another's change
  kFailedOnceFreed = 3,
  kWrongContents = 4,
  kCouldNotStart = 5,
};

int CodeOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const EInOutError& e) {
    return e.ErrorCode();
  }
  return 0;
}

// In the folder on the image, as "nobody": two answers, then
// two that fail for want of room, then the room is back and the next answer takes all three in.
int RecordThroughAShortage(TShortage shortage) {
  if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) return kCouldNotStart;
  const std::string answer(64 * 1024, 'a');
  std::string expected;
  try {
    TResultFile r;
    for (const char c : {'1', '2'}) {
      r.WriteLine(c + answer);
      expected += c + answer + "\r\n";
    }
    if (shortage == TShortage::kFileSizeLimit) {
      LimitFileSize(static_cast<rlim_t>(expected.size()) + 100);  // the next stops part-way
    } else {
      Fill();
    }
    const int first = CodeOf([&] { r.WriteLine('3' + answer); });
    if (first == 0) return kNoFailureWhileFull;
    if (shortage != TShortage::kFileSizeLimit) Fill();  // what a cut-back gave back
    if (CodeOf([&] { r.WriteLine('4' + answer); }) != first) return kSecondFailureNotTheSame;
    if (shortage == TShortage::kFileSizeLimit) {
      LimitFileSize(RLIM_INFINITY);
    } else {
      Free();
    }
    if (CodeOf([&] { r.WriteLine('5' + answer); }) != 0) return kFailedOnceFreed;
    r.Close();
  } catch (const EInOutError&) {
    return kCouldNotStart;
  }
  for (const char c : {'3', '4', '5'}) expected += c + answer + "\r\n";
  return ReadFile(TResultFile::kName) == expected ? kPassed : kWrongContents;
}

class FullDiskTest : public testing::TTempDirTest,
                     public ::testing::WithParamInterface<FullDiskCase> {};

TEST_P(FullDiskTest, AnswersThatWaitedForRoomGoInOnceThereIsRoom) {
  const FullDiskCase& c = GetParam();
  const testing::TDiskImage disk(c.kind, "disk");
  if (!disk.Mounted()) GTEST_SKIP() << disk.Unavailable();
  ASSERT_EQ(::chown("disk", kNobody, kNobody), 0);
  if (c.shortage == TShortage::kQuota) {
    // 1 MiB for the whole disk, root and all: the answers and the filler share it.
    ASSERT_EQ(std::system("(btrfs quota enable disk && btrfs qgroup limit 1M disk && sync) "
                          ">/dev/null 2>&1"),
              0);
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    ::_exit(::chdir("disk") == 0 ? RecordThroughAShortage(c.shortage) : kCouldNotStart);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), kPassed)
      << "1: no failure while full, 2: the second failure was another (the file taken for "
         "changed), 3: a failure once freed, 4: the file's contents, 5: no start";
}

INSTANTIATE_TEST_SUITE_P(FullDiskTest, FullDiskTest, ::testing::ValuesIn(kFullDiskCases),
                         testing::TRowName());

}  // namespace
}  // namespace mctest
