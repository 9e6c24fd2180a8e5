// Scratch directories for tests and benchmarks, so one run's "base.in" and "results.txt" never
// meet another's.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

namespace mctest::testing {

// TMPDIR where this user may write there, else /tmp: a TMPDIR that only root may write serves
// root's runs alone.
std::string WritableTempDir();

// A fresh directory under `parent`, removed with all it holds when the object goes.
class TScratchDir {
 public:
  explicit TScratchDir(const std::string& parent = WritableTempDir());
  ~TScratchDir();
  TScratchDir(const TScratchDir&) = delete;
  TScratchDir& operator=(const TScratchDir&) = delete;

  const std::string& Path() const noexcept { return path_; }

 private:
  std::string path_;
};

// Makes `dir` the current directory for as long as the object lives: the test run opens its two
// files there.
class TCurrentDir {
 public:
  explicit TCurrentDir(const std::string& dir);
  ~TCurrentDir();
  TCurrentDir(const TCurrentDir&) = delete;
  TCurrentDir& operator=(const TCurrentDir&) = delete;

 private:
  std::string previous_;
};

// A fresh temporary directory that is the current directory while the object lives.
class TWorkDir {
 public:
  TWorkDir() : current_(dir_.Path()) {}
  const std::string& Path() const noexcept { return dir_.Path(); }

 private:
  TScratchDir dir_;
  TCurrentDir current_;
};

void WriteFile(const std::string& path, std::string_view bytes);
std::string ReadFile(const std::string& path);

// The lines joined by LF: the bytes of a question file.
std::string Lines(std::initializer_list<std::string_view> lines);

}  // namespace mctest::testing
