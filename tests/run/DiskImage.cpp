#include "DiskImage.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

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

// The node of the loop device numbered `n`: the machine's, or one made here where the machine's
// /dev has none (a chroot's); "" with the reason in `why`.
std::string LoopNode(int n, std::string& why) {
  std::string node = "/dev/loop" + std::to_string(n);
  if (::access(node.c_str(), F_OK) == 0) return node;
  node = std::filesystem::absolute("loop" + std::to_string(n));
  if (::access(node.c_str(), F_OK) == 0) return node;  // made at an earlier try
  if (::mknod(node.c_str(), S_IFBLK | 0600, ::makedev(7, static_cast<unsigned>(n))) != 0) {
    why = std::string("a loop device's node may not be made here: ") + std::strerror(errno);
    return "";
  }
  return node;
}

// Attaches `image` to the loop device at `node`; the errno of the attach, 0 when it took.
int Attach(const std::string& node, const std::string& image) {
  const int loop = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
  const int file = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
  const int err = loop < 0 || file < 0 || ::ioctl(loop, LOOP_SET_FD, file) != 0 ? errno : 0;
  if (file >= 0) ::close(file);
  if (loop >= 0) ::close(loop);
  return err;
}

// A free loop device attached to `image`. Its node's path, or "" with the reason in `why`.
std::string AttachLoop(const std::string& image, std::string& why) {
  std::string control = "/dev/loop-control";
  if (::access(control.c_str(), W_OK) != 0) {
    control = std::filesystem::absolute("loop-control");
    if (::mknod(control.c_str(), S_IFCHR | 0600, ::makedev(10, 237)) != 0) {
      why = std::string("there is no loop device here, and none may be made: ") +
            std::strerror(errno);
      return "";
    }
  }
  // Tests running beside each other may be handed the same free device; the one that attaches
  // second is refused with EBUSY and asks for another.
  for (int tries = 0; tries < 64; ++tries) {
    const int fd = ::open(control.c_str(), O_RDWR | O_CLOEXEC);
    const int n = fd < 0 ? -1 : ::ioctl(fd, LOOP_CTL_GET_FREE);
    const int err = errno;
    if (fd >= 0) ::close(fd);
    if (n < 0) {
      why = std::string("no free loop device: ") + std::strerror(err);
      return "";
    }
    const std::string node = LoopNode(n, why);
    if (node.empty()) return "";
    const int refused = Attach(node, image);
    if (refused == 0) return node;
    if (refused != EBUSY) {
      why = "attaching " + node + ": " + std::strerror(refused);
      return "";
    }
  }
  why = "every free loop device was taken by another process before this one could attach";
  return "";
}

}  // namespace

TDiskImage::TDiskImage(const std::string& kind, const std::string& mountPoint)
    : mountPoint_(mountPoint) {
  const std::string image = kind + ".img";
  if (::geteuid() != 0) {
    unavailable_ = "mounting a disk image takes root";
  } else if (!Run("command -v mkfs." + kind)) {
    unavailable_ = "mkfs." + kind + " is not installed";
  } else if (const std::string refused = OwnMounts(); !refused.empty()) {
    unavailable_ = "no mounts of its own: " + refused;
  } else if (!Run("truncate -s " + std::string(ImageSize(kind)) + " " + image) ||
             !Run("mkfs." + kind + " " + MkfsOptions(kind) + " " + image)) {
    unavailable_ = "mkfs." + kind + " failed";
  } else if (loop_ = AttachLoop(image, unavailable_); !loop_.empty()) {
    std::filesystem::create_directory(mountPoint);
    if (!Run("mount " + loop_ + " " + mountPoint)) {
      unavailable_ = "mount of a " + kind + " image on " + loop_ + " failed";
    }
  }
}

TDiskImage::~TDiskImage() {
  if (Mounted()) ::umount2(mountPoint_.c_str(), MNT_DETACH);
  // A device still busy (the lazy unmount) is detached once it is not.
  if (!loop_.empty()) Run("losetup -d " + loop_);
}

}  // namespace mctest::testing
