/*
 * Finds the running program's file name through its /proc link and makes a title from a file name.
 */
#include "ProgramName.h"

#include <filesystem>
#include <system_error>

namespace mctest {

std::string ProgramFileName(const char* argv0) {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return (error ? std::filesystem::path(argv0) : self).filename().string();
}

QString ApplicationTitle(const QString& fileName) {
  // Without a "." indexOf gives -1 and left(-1) keeps the whole name: "MCTEST" becomes "Mctest".
  const QString name = fileName.left(fileName.indexOf(u'.'));
  return name.left(1) + name.mid(1).toLower();
}

}  // namespace mctest
