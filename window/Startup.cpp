#include "Startup.h"

#include <sys/stat.h>

#include <QApplication>
#include <QMessageBox>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "Display.h"
#include "ErrorText.h"
#include "IoError.h"
#include "ProgramName.h"
#include "QuestionFile.h"
#include "QuitSignals.h"

namespace mctest {
namespace {

// A program started from a menu runs in a folder the user may not think of: say which one.
void NameMissingQuestionFile(const std::exception& error, const std::string& program) {
  const auto* ioError = dynamic_cast<const EInOutError*>(&error);
  struct stat st {};
  if (ioError == nullptr || ioError->ErrorCode() != kFileNotFound ||
      ::stat(TQuestionFile::kName, &st) == 0 || errno != ENOENT) {
    return;  // the error is not about the question file
  }
  std::error_code noFolder;
  const std::filesystem::path path = std::filesystem::absolute(TQuestionFile::kName, noFolder);
  std::fprintf(stderr, "%s: no question file at %s\n", program.c_str(),
               noFolder ? TQuestionFile::kName : path.c_str());
}

}  // namespace

int ReportStartupFailure(const std::exception& error, std::uintptr_t address, char** argv) {
  const std::string program = ProgramFileName(argv[0]);
  const std::string text = StartupErrorText(ExceptionKind(error), program, address, error.what());
  std::fprintf(stderr, "%s\n", text.c_str());
  NameMissingQuestionFile(error, program);
  if (!PrepareDisplay(argv[0])) return 1;
  int qtArgc = 1;  // the program takes no arguments, nor Qt's own
  QApplication application(qtArgc, argv);
  DisplayOpened();
  QMessageBox box(QMessageBox::Critical, QStringLiteral("Application Error"),
                  QString::fromStdString(text), QMessageBox::Ok);
  TQuitSignals quitSignals;
  ExecUntilQuit(box, quitSignals);
  return 1;
}

}  // namespace mctest
