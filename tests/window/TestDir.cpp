/*
 * Moves the process into a temporary directory and back; files are then written and read by
 * relative name, which depends on that move.
 */
#include "TestDir.h"

#include <QDir>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace mctest {

TTestDir::TTestDir() : previous_(QDir::currentPath()) {
  if (!dir_.isValid() || !QDir::setCurrent(dir_.path())) {
    throw std::runtime_error("cannot enter a temporary directory");
  }
}

// The body runs before dir_ is destroyed, so the process has left the directory when QTemporaryDir
// removes it.
TTestDir::~TTestDir() { QDir::setCurrent(previous_); }

void TTestDir::Write(const char* name, std::string_view bytes) const {
  std::ofstream(name, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string TTestDir::Read(const char* name) const {
  std::ifstream file(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::string Lines(std::initializer_list<std::string_view> lines) {
  std::string bytes;
  for (std::string_view line : lines) bytes.append(line).append("\n");
  return bytes;
}

}  // namespace mctest
