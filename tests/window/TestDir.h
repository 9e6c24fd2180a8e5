// A fresh temporary directory that is the current directory while the object lives, so the test
// run's "base.in" and "results.txt" of one test never meet another's.
#pragma once

#include <QString>
#include <QTemporaryDir>

#include <string>
#include <string_view>

namespace mctest {

class TTestDir {
 public:
  TTestDir();
  ~TTestDir();
  TTestDir(const TTestDir&) = delete;
  TTestDir& operator=(const TTestDir&) = delete;

  void Write(const char* name, std::string_view bytes) const;
  std::string Read(const char* name) const;

 private:
  QTemporaryDir dir_;
  QString previous_;
};

// The lines joined by LF: the bytes of a question file.
std::string Lines(std::initializer_list<std::string_view> lines);

}  // namespace mctest
