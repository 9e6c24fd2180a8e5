// Test helpers: each test runs in a fresh temporary directory of its own.
#pragma once

#include <sys/resource.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "IoError.h"
#include "ScratchDir.h"

namespace mctest::testing {

// Names each row of a table of cases by its `name` ([A-Za-z0-9_] only), so that a failing row
// shows up in the test list by what it checks rather than by its index.
struct TRowName {
  template <class Row>
  std::string operator()(const ::testing::TestParamInfo<Row>& info) const {
    return info.param.name;
  }
};

// Matches a callable that throws an EInOutError with `code`.
inline auto ThrowsIoError(int code) {
  return ::testing::Throws<EInOutError>(
      ::testing::Property("ErrorCode", &EInOutError::ErrorCode, code));
}

// Makes a scratch directory the current directory for each test.
class TTempDirTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override { dir_.reset(); }
  const std::string& Dir() const { return dir_->Path(); }

 private:
  std::optional<TWorkDir> dir_;
};

// Caps the size of the files this process writes while the object lives, so a write stops
// part-way as on a disk that fills up. SIGXFSZ is ignored: the write fails with EFBIG instead.
class TFileSizeLimit {
 public:
  explicit TFileSizeLimit(rlim_t bytes);
  ~TFileSizeLimit();
  TFileSizeLimit(const TFileSizeLimit&) = delete;
  TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

 private:
  rlimit saved_{};
};

// Runs `body` in a child process that has dropped root (as "nobody"), so permission checks apply
// even when the tests run as root. Returns the child's exit status (the value `body` returned).
int RunUnprivileged(int (*body)());

}  // namespace mctest::testing
