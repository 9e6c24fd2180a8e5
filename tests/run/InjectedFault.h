// Faults of write(2) and fdatasync(2) that no real file system here gives on demand: an
// interrupted write, a sync that fails as one to a full network share does. This test program
// defines both calls itself, so every call the run makes comes here first; unarmed, they are the
// system calls.
#pragma once

#include <sys/types.h>

#include <string>

namespace mctest::testing {

enum class TFaultyCall { kWrite, kFdatasync };

// While the object lives, the next `times` calls of `call` on the file `path` names fail with
// `err`; calls on other files go through.
class TInjectedFault {
 public:
  TInjectedFault(TFaultyCall call, const std::string& path, int err, int times = 1);
  ~TInjectedFault();
  TInjectedFault(const TInjectedFault&) = delete;
  TInjectedFault& operator=(const TInjectedFault&) = delete;
};

}  // namespace mctest::testing
