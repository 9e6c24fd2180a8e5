// Test helper: a file system of its own kind (ext4, btrfs, xfs) on a loop image made for one test,
// mounted in a mount namespace of the test process so that nothing outside sees it, and gone with
// the object or the process.
#pragma once

#include <string>

namespace mctest::testing {

class TDiskImage {
 public:
  // Makes "<kind>.img" in the current directory with mkfs.<kind> and mounts it on `mountPoint`
  // (made here), through a loop device of its own. On failure Mounted() is false and
  // Unavailable() says why: not root, no loop device to be had, no mkfs for the kind.
  TDiskImage(const std::string& kind, const std::string& mountPoint);
  ~TDiskImage();
  TDiskImage(const TDiskImage&) = delete;
  TDiskImage& operator=(const TDiskImage&) = delete;

  bool Mounted() const noexcept { return unavailable_.empty(); }
  const std::string& Unavailable() const noexcept { return unavailable_; }

 private:
  std::string mountPoint_;
  std::string loop_;  // the loop device's node
  std::string unavailable_;
};

}  // namespace mctest::testing
