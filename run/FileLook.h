// What a file is, as far as the result file's checks go: which file, how long, and when it was
// last changed.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace mctest {

struct TFileLook {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  std::int64_t mtimeSec = 0;
  std::uint32_t mtimeNsec = 0;

  bool SameFileAs(const TFileLook& other) const noexcept {
    return dev == other.dev && ino == other.ino;
  }
  bool SameTimeAs(const TFileLook& other) const noexcept {
    return mtimeSec == other.mtimeSec && mtimeNsec == other.mtimeNsec;
  }
};

// What `name` in the folder `dir` (with "", the file `dir` itself) is now, asked of the file
// system: a network share must not answer from what it saw before. False with errno set.
bool LookAt(int dir, const char* name, TFileLook& look);

}  // namespace mctest
