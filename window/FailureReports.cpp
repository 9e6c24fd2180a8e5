#include "FailureReports.h"

#include <cxxabi.h>
#include <sys/stat.h>

#include <QMessageBox>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <typeinfo>
#include <vector>

#include "Application.h"
#include "IoError.h"
#include "ProcessEdge.h"
#include "QuestionFile.h"
#include "TestRun.h"

namespace mctest {

std::string ErrorBoxText(std::string_view message) {
  std::string text(message);
  if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') text += '.';
  return text;
}

std::string HandlerErrorText(const std::exception& error) {
  return ErrorBoxText(dynamic_cast<const std::bad_alloc*>(&error) ? "Out of memory" : error.what());
}

std::string StartupErrorText(std::string_view kind, std::string_view module, std::uintptr_t address,
                             std::string_view message) {
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016" PRIXPTR, address);
  std::string text = "Exception ";
  text.append(kind).append(" in module ").append(module).append(" at ").append(hex).append(".\n");
  text.append(message);
  if (!message.ends_with('.')) text += '.';
  return text;
}

std::string ExceptionKind(const std::exception& error) {
  const char* mangled = typeid(error).name();
  int status = 0;
  const std::unique_ptr<char, decltype(&std::free)> demangled(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
  const std::string name = status == 0 ? demangled.get() : mangled;
  return name.substr(name.rfind("::") == std::string::npos ? 0 : name.rfind("::") + 2);
}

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

int ReportStartupFailure(const std::exception& error, std::uintptr_t address, const char* argv0) {
  const std::string program = ProgramFileName(argv0);
  const std::string text = StartupErrorText(ExceptionKind(error), program, address, error.what());
  std::fprintf(stderr, "%s\n", text.c_str());
  NameMissingQuestionFile(error, program);
  QMessageBox box(QMessageBox::Critical, QStringLiteral("Application Error"),
                  QString::fromStdString(text), QMessageBox::Ok);
  TQuitSignals quitSignals;
  ExecUntilQuit(box, quitSignals);
  return 1;
}

std::string NoDisplayText() {
  return "cannot open a display (is DISPLAY or WAYLAND_DISPLAY set, and its server running?); the "
         "program's windows need one.";
}

std::string TooFewDescriptorsText(int error, int needed) {
  return std::string(std::strerror(error)) + ": the program's windows need " +
         std::to_string(needed) + " free file descriptors.";
}

void FinishOrReport(TTestRun& run) noexcept {
  try {
    run.Finish();
  } catch (const std::exception& error) {
    ReportFinishFailureOnStderr(run, error);
  }
}

std::string FinishErrorText(const std::exception& error) {
  return ErrorBoxText(std::string("The results could not be written to ") + TResultFile::kName +
                      ": " + error.what());
}

std::string UnwrittenText(const TTestRun& run) {
  const std::vector<std::int32_t> blocks = run.UnwrittenBlocks();
  if (blocks.empty()) return {};
  std::string numbers;
  for (const std::int32_t block : blocks) {
    numbers += (numbers.empty() ? "" : ", ") + std::to_string(block);
  }
  return (blocks.size() == 1 ? "The answer to question " : "The answers to questions ") + numbers +
         (blocks.size() == 1 ? " is" : " are") + " not in " + TResultFile::kName + ".";
}

int ReportFinishFailureOnStderr(const TTestRun& run, const std::exception& error) {
  std::fprintf(stderr, "%s\n", FinishErrorText(error).c_str());
  if (const std::string unwritten = UnwrittenText(run); !unwritten.empty()) {
    std::fprintf(stderr, "%s\n", unwritten.c_str());
  }
  return 1;
}

int ReportFinishFailure(TApplication& application, TQuitSignals& quitSignals, const TTestRun& run,
                        const std::exception& error) {
  ReportFinishFailureOnStderr(run, error);
  QMessageBox box(QMessageBox::Critical, application.Title(),
                  QString::fromStdString(FinishErrorText(error)), QMessageBox::Ok);
  ExecUntilQuit(box, quitSignals);
  return 1;
}

std::string ProgramFileName(const char* argv0) {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return (error ? std::filesystem::path(argv0) : self).filename().string();
}

QString ApplicationTitle(const QString& fileName) {
  const QString cut = fileName.left(fileName.indexOf(u'.'));
  const QString& name = cut.isEmpty() ? fileName : cut;  // ".hidden" would leave nothing
  return name.left(1) + name.mid(1).toLower();
}

}  // namespace mctest
