// The program file's name and the application title made from it.
#pragma once

#include <QString>

#include <string>

namespace mctest {

// The name of the running program file without its directory; `argv0`'s when the system cannot
// tell it.
std::string ProgramFileName(const char* argv0);

// A file name cut at its first ".", with every character after the first in lower case.
QString ApplicationTitle(const QString& fileName);

}  // namespace mctest
