#include "FuseMount.h"

#include <signal.h>
#include <sys/mount.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace mctest::testing {
namespace {

constexpr decltype(statfs::f_type) kFuseMagic = 0x65735546;

bool IsFuseMount(const std::string& path) {
  struct statfs fs {};
  return ::statfs(path.c_str(), &fs) == 0 && fs.f_type == kFuseMagic;
}

}  // namespace

TFuseMount::TFuseMount(const std::vector<std::string>& argv, const std::string& mountPoint)
    : mountPoint_(std::filesystem::absolute(mountPoint)) {
  if (::access("/dev/fuse", R_OK | W_OK) != 0) {
    unavailable_ = "no /dev/fuse to use here";
    return;
  }
  std::filesystem::create_directory(mountPoint_);
  pid_ = ::fork();
  if (pid_ == 0) {
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  // The server mounts in its own time; it has failed once it has ended.
  for (int i = 0; i < 500 && !IsFuseMount(mountPoint_); ++i) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!IsFuseMount(mountPoint_)) unavailable_ = argv[0] + " could not mount a FUSE view here";
}

TFuseMount::~TFuseMount() {
  if (pid_ <= 0) return;
  // Root takes the mount down itself; a user's was made, and is taken down, by fusermount3.
  if (unavailable_.empty() && ::umount2(mountPoint_.c_str(), MNT_DETACH) != 0 &&
      std::system(("fusermount3 -u -z '" + mountPoint_ + "' >/dev/null 2>&1").c_str()) != 0) {
    ADD_FAILURE() << "the FUSE view on " << mountPoint_ << " stays mounted";
  }
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

}  // namespace mctest::testing
