#include "Startup.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <string>

#include "Display.h"
#include "ErrorText.h"
#include "ProgramName.h"

namespace mctest {

int ReportStartupFailure(const std::exception& error, std::uintptr_t address, char** argv) {
  const std::string text =
      StartupErrorText(ExceptionKind(error), ProgramFileName(argv[0]), address, error.what());
  std::fprintf(stderr, "%s\n", text.c_str());
  if (DisplayReachable()) {
    int qtArgc = 1;  // the program takes no arguments, nor Qt's own
    QApplication application(qtArgc, argv);
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Application Error"),
                    QString::fromStdString(text), QMessageBox::Ok);
    box.exec();
  }
  return 1;
}

int ReportNoDisplay(const char* argv0) {
  std::fprintf(stderr,
               "%s: cannot open a display (is DISPLAY or WAYLAND_DISPLAY set, and its server "
               "running?); the test window needs one.\n",
               ProgramFileName(argv0).c_str());
  return 1;
}

}  // namespace mctest
