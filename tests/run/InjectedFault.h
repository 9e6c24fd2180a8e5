// Faults of write(2), fdatasync(2), fsync(2), ftruncate(2), lseek(2) and flock(2) that no real file
// system here gives on demand: an interrupted write, a sync that fails as one to a full network
// share does, a cut-back that fails half-way, a write that takes nothing; and a change to the file
// made while a call is under way. This test program defines the calls itself, so every call the run
// makes comes here first; unarmed, they are the system calls.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace mctest::testing {

enum class TFaultyCall { kWrite, kFdatasync, kFsync, kFtruncate, kLseek, kFlock };

// While the object lives, the next `times` calls of `call` on the file `path` names fail with
// `err`, each after `before` has run; calls on other files go through. With `err` 0 the call does
// nothing and returns 0: a write that takes no byte. Faults of different calls may be armed
// together.
class TInjectedFault {
 public:
  TInjectedFault(TFaultyCall call, const std::string& path, int err, int times = 1,
                 std::function<void()> before = {});
  ~TInjectedFault();
  TInjectedFault(const TInjectedFault&) = delete;
  TInjectedFault& operator=(const TInjectedFault&) = delete;

 private:
  TFaultyCall call_;
};

// While the object lives, `action` runs just before each of the next `times` calls of `call` on
// the file `path` names, which then go through.
class TInjectedAction {
 public:
  TInjectedAction(TFaultyCall call, const std::string& path, std::function<void()> action,
                  int times = 1);
  ~TInjectedAction();
  TInjectedAction(const TInjectedAction&) = delete;
  TInjectedAction& operator=(const TInjectedAction&) = delete;

 private:
  TFaultyCall call_;
};

}  // namespace mctest::testing
