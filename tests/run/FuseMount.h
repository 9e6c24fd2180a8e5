// Test helper: a FUSE file system served by a program of its own while the object lives.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace mctest::testing {

class TFuseMount {
 public:
  // Starts `argv`, a FUSE server that stays in the foreground and mounts on `mountPoint` (made
  // here), and waits until the mount is there. Where it cannot be, Unavailable() says why: no
  // /dev/fuse, the server missing or ended.
  TFuseMount(const std::vector<std::string>& argv, const std::string& mountPoint);
  ~TFuseMount();
  TFuseMount(const TFuseMount&) = delete;
  TFuseMount& operator=(const TFuseMount&) = delete;

  const std::string& Unavailable() const noexcept { return unavailable_; }

 private:
  std::string mountPoint_;  // absolute: the test may be inside the mount when it ends
  pid_t pid_ = -1;
  std::string unavailable_;
};

}  // namespace mctest::testing
