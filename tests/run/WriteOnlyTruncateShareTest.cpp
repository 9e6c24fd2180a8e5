// The result file on a share that cuts a file back only through a descriptor that may also read,
// as smbnetfs does: the start, a new file and a cut-back after a failed write all work there.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "Fixtures.h"
#include "IoError.h"
#include "ResultFile.h"

namespace mctest {
namespace {

using testing::ReadFile;
using testing::ThrowsIoError;
using testing::WriteFile;

constexpr decltype(statfs::f_type) kFuseMagic = 0x65735546;

bool IsFuseMount(const char* path) {
  struct statfs fs {};
  return ::statfs(path, &fs) == 0 && fs.f_type == kFuseMagic;
}

// The view of "folder" on "share", served by a process of its own while the object lives.
class TWriteOnlyTruncateShare {
 public:
  TWriteOnlyTruncateShare() {
#ifndef MCTEST_WRITE_ONLY_TRUNCATE_FS
    unavailable_ = "built without libfuse3's headers (libfuse3-dev)";
#else
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
      unavailable_ = "no /dev/fuse to use here";
      return;
    }
    std::filesystem::create_directory("folder");
    std::filesystem::create_directory("share");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execl(MCTEST_WRITE_ONLY_TRUNCATE_FS, MCTEST_WRITE_ONLY_TRUNCATE_FS, "folder", "share",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // The server mounts in its own time; it has failed when it has ended.
    for (int i = 0; i < 500 && !IsFuseMount("share"); ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!IsFuseMount("share")) unavailable_ = "the FUSE view could not be mounted here";
#endif
  }

  ~TWriteOnlyTruncateShare() {
    if (pid_ <= 0) return;
    // Root takes the mount down itself; a user's was made, and is taken down, by fusermount3.
    if (::umount2("share", MNT_DETACH) != 0 &&
        std::system("fusermount3 -u -z share >/dev/null 2>&1") != 0) {
      ADD_FAILURE() << "the FUSE view stays mounted";
    }
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }

  TWriteOnlyTruncateShare(const TWriteOnlyTruncateShare&) = delete;
  TWriteOnlyTruncateShare& operator=(const TWriteOnlyTruncateShare&) = delete;

  const std::string& Unavailable() const noexcept { return unavailable_; }

 private:
  pid_t pid_ = -1;
  std::string unavailable_;
};

class WriteOnlyTruncateShareTest : public testing::TTempDirTest {
 protected:
  void SetUp() override {
    TTempDirTest::SetUp();
    share_.emplace();
    if (!share_->Unavailable().empty()) GTEST_SKIP() << share_->Unavailable();
  }
  void TearDown() override {
    ASSERT_EQ(::chdir(Dir().c_str()), 0);
    share_.reset();
    TTempDirTest::TearDown();
  }

  // What the share's folder holds under the name.
  static std::string Held() { return ReadFile("../folder/results.txt"); }

  std::optional<TWriteOnlyTruncateShare> share_;
};

TEST_F(WriteOnlyTruncateShareTest, ExistingFileIsEmptiedAndWritten) {
  WriteFile("folder/results.txt", "last run's answers\r\n");
  ASSERT_EQ(::chdir("share"), 0);
  TResultFile r;
  EXPECT_EQ(Held(), "");
  r.WriteLine("a");
  r.Close();
  EXPECT_EQ(Held(), "a\r\n");
}

TEST_F(WriteOnlyTruncateShareTest, NewFileIsWritten) {
  ASSERT_EQ(::chdir("share"), 0);
  TResultFile r;
  r.WriteLine("a");
  r.Close();
  EXPECT_EQ(Held(), "a\r\n");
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
