// A fresh temporary directory that is the current directory while the object lives, so one test's
// "base.in" and "results.txt" never meet another's.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace mctest::testing {

class TScratchDir {
 public:
  TScratchDir();
  ~TScratchDir();
  TScratchDir(const TScratchDir&) = delete;
  TScratchDir& operator=(const TScratchDir&) = delete;

  const std::string& Path() const noexcept { return path_; }

 private:
  std::string path_;
  std::string previous_;
};

void WriteFile(const std::string& path, std::string_view bytes);
std::string ReadFile(const std::string& path);

// The lines joined by LF: the bytes of a question file.
std::string Lines(std::initializer_list<std::string_view> lines);

}  // namespace mctest::testing
