// Test helpers: each test runs in a fresh temporary directory of its own.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ScratchDir.h"

namespace mctest::testing {

// Makes a scratch directory the current directory for each test.
class TTempDirTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override { dir_.reset(); }
  const std::string& Dir() const { return dir_->Path(); }

 private:
  std::optional<TWorkDir> dir_;
};

// Runs `body` in a child process that has dropped root (as "nobody"), so permission checks apply
// even when the tests run as root. Returns the child's exit status (the value `body` returned).
int RunUnprivileged(int (*body)());

}  // namespace mctest::testing
