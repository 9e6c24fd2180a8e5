// Test helpers: each test runs in a fresh temporary directory of its own.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace mctest::testing {

// Creates a temporary directory, makes it the current directory, and removes it afterwards.
class TTempDirTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  const std::string& Dir() const { return dir_; }

 private:
  std::string dir_;
  std::string previous_;
};

void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);

// Runs `body` in a child process that has dropped root (as "nobody"), so permission checks apply
// even when the tests run as root. Returns the child's exit status (the value `body` returned).
int RunUnprivileged(int (*body)());

}  // namespace mctest::testing
