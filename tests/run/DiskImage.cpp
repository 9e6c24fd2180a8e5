#include "DiskImage.h"

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace mctest::testing {
namespace {

// The smallest image each mkfs accepts, rounded up; the file is sparse.
const char* ImageSize(const std::string& kind) {
  if (kind == "xfs") return "320M";
  if (kind == "btrfs") return "128M";
  return "48M";
}

// mkfs.<kind>'s options: quiet, and no blocks kept for root, which the tests may be.
std::string MkfsOptions(const std::string& kind) {
  if (kind == "ext4") return "-q -m 0";
  return kind == "xfs" ? "-q" : "-q -f";
}

// Runs a shell command quietly; true when it exited 0.
bool Run(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// The mounts made from here on are this process's alone and go with it.
std::string OwnMounts() {
  static std::string refused = [] {
    if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return std::string("mount --make-rprivate /: ") + std::strerror(errno);
    }
    return std::string();
  }();
  return refused;
}

}  // namespace

TDiskImage::TDiskImage(const std::string& kind, const std::string& mountPoint)
    : mountPoint_(mountPoint) {
  const std::string image = kind + ".img";
  if (::geteuid() != 0) {
    unavailable_ = "mounting a disk image takes root";
  } else if (::access("/dev/loop-control", W_OK) != 0) {
    unavailable_ = "there is no loop device here";
  } else if (!Run("command -v mkfs." + kind)) {
    unavailable_ = "mkfs." + kind + " is not installed";
  } else if (const std::string refused = OwnMounts(); !refused.empty()) {
    unavailable_ = "no mounts of its own: " + refused;
  } else if (!Run("truncate -s " + std::string(ImageSize(kind)) + " " + image) ||
             !Run("mkfs." + kind + " " + MkfsOptions(kind) + " " + image)) {
    unavailable_ = "mkfs." + kind + " failed";
  } else {
    std::filesystem::create_directory(mountPoint);
    if (!Run("mount -o loop " + image + " " + mountPoint)) {
      unavailable_ =
          "mount -o loop of a " + kind + " image failed (a chroot without loop devices?)";
    }
  }
}

TDiskImage::~TDiskImage() {
  if (Mounted()) ::umount2(mountPoint_.c_str(), MNT_DETACH);
}

}  // namespace mctest::testing
