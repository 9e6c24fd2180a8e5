#include "FailureReports.h"

#include <cxxabi.h>
#include <sys/stat.h>

#include <QMessageBox>

#include <algorithm>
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
#include "ButtonKeys.h"
#include "IoError.h"
#include "ProcessEdge.h"
#include "QuestionFile.h"
#include "StrToInt.h"
#include "TestRun.h"

namespace mctest {

std::string ErrorBoxText(std::string_view message) {
  std::string text(message);
  if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') text += '.';
  return text;
}

std::string HandlerErrorText(const std::exception& error) {
  // The cast also matches classes derived from bad_alloc, such as std::bad_array_new_length.
  return ErrorBoxText(dynamic_cast<const std::bad_alloc*>(&error) ? "Out of memory" : error.what());
}

QString HandlerSpokenText(const std::exception& error) {
  if (dynamic_cast<const EConvertError*>(&error) == nullptr) return {};
  return QStringLiteral(
      "Ошибка. В поле ответа не число. Нажмите Enter, затем Shift Tab, и введите "
      "номер ответа цифрами.");
}

std::string StartupErrorText(std::string_view kind, std::string_view module, std::uintptr_t address,
                             std::string_view message) {
  // Sixteen digits and the terminating zero; a shorter address is padded with zeros on the left.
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
  // Another file may be the one not found, so the question file is looked up again here. The stat
  // call must come just before the errno test, which reads its result.
  if (ioError == nullptr || ioError->ErrorCode() != kFileNotFound ||
      ::stat(TQuestionFile::kName, &st) == 0 || errno != ENOENT) {
    return;  // the error is not about the question file
  }
  // With an error code, absolute does not throw when the current folder cannot be determined; the
  // bare file name is printed then.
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
  new TBoxKeys(box);  // the Enter that started the program may still be down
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

// An exit hook has no caller to catch an exception, so the failure ends here as text on stderr.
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

namespace {

// The length of the UTF-8 character that starts `text` (a control character of U+0080 to U+009F
// not counted), or 0 where none does.
std::size_t PrintableUtf8Length(std::string_view text) {
  // Reads the first byte unchecked, so `text` must not be empty.
  const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  char32_t code = 0;
  // The lead byte gives the length and the top bits of the code. C0, C1 and anything above F4
  // never start a valid character, and neither does a continuation byte.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code = lead & 0x07;
  }
  if (length == 0 || text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i) & 0x3F);
  }
  // The smallest code that needs each length, indexed by length. It refuses overlong forms: E0 80
  // 80 decodes to 0, below 0x800. Surrogates are refused as well.
  const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  const bool valid = code >= least[length] && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
  // C2 85 is U+0085, a control character, so it yields 0 and is quoted as \xC2\x85.
  return valid && code > 0x9F ? length : 0;
}

}  // namespace

std::string QuotedAnswer(std::string_view text) {
  std::string quoted = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    const auto byte = static_cast<unsigned char>(c);
    // Must come before the printable ASCII case, which would take both characters unescaped. As a
    // backslash is doubled, a typed \x41 comes out as \\x41 and cannot be mistaken for an escaped
    // byte.
    if (c == '"' || c == '\\') {
      quoted.append({'\\', c});
    } else if (c == '\t' || c == '\n' || c == '\r') {
      quoted.append({'\\', c == '\t' ? 't' : c == '\n' ? 'n' : 'r'});
    } else if (byte >= 0x20 && byte < 0x7F) {
      quoted += c;
    } else if (const std::size_t length = PrintableUtf8Length(text.substr(i)); length > 0) {
      quoted.append(text.substr(i, length));
      // Steps over the whole character; the other cases advance by one byte at the end of the
      // loop.
      i += length;
      continue;
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      quoted += hex;
    }
    ++i;
  }
  return quoted + '"';
}

std::string UnwrittenAnswersText(const TTestRun& run) {
  const std::vector<std::int32_t> blocks = run.UnwrittenBlocks();
  const std::vector<std::string_view> answers = run.UnwrittenAnswers();
  std::string text;
  // The texts are those of the last blocks: the answers the file lost were not kept.
  const std::size_t first = blocks.size() - std::min(blocks.size(), answers.size());
  for (std::size_t i = first; i < blocks.size(); ++i) {
    text +=
        "Question " + std::to_string(blocks[i]) + ": " + QuotedAnswer(answers[i - first]) + "\n";
  }
  return text;
}

int ReportFinishFailureOnStderr(const TTestRun& run, const std::exception& error) {
  std::fprintf(stderr, "%s\n", FinishErrorText(error).c_str());
  if (const std::string unwritten = UnwrittenText(run); !unwritten.empty()) {
    std::fprintf(stderr, "%s\n", unwritten.c_str());
  }
  // Each answer brings its own newline, so the text is written as it is, and nothing appears when
  // no answer is lost.
  const std::string answers = UnwrittenAnswersText(run);
  std::fwrite(answers.data(), 1, answers.size(), stderr);
  return 1;
}

int ReportFinishFailure(TApplication& application, TQuitSignals& quitSignals, TTestRun& run,
                        const std::exception& error) {
  ReportFinishFailureOnStderr(run, error);
  QMessageBox box(QMessageBox::Critical, application.Title(),
                  QString::fromStdString(FinishErrorText(error)), QMessageBox::Ok);
  new TBoxKeys(box);  // the Enter of the last press may still be down
  bool quit = false;
  QObject::connect(&quitSignals, &TQuitSignals::Received, &box, [&quit] { quit = true; });
  ExecUntilQuit(box, quitSignals);
  if (quit) return 1;
  try {
    run.FinishAgain();
  } catch (const std::exception& again) {
    return ReportFinishFailureOnStderr(run, again);
  }
  std::fprintf(stderr, "Every answer is now in %s.\n", TResultFile::kName);
  return 0;
}

std::string ProgramFileName(const char* argv0) {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  // The link names the file really running, whereas argv0 is whatever the caller passed; argv0 is
  // used only when the link cannot be read.
  return (error ? std::filesystem::path(argv0) : self).filename().string();
}

QString ApplicationTitle(const QString& fileName) {
  // Without a "." indexOf gives -1, and left then returns the whole name. "MyTest.bin" becomes
  // "Mytest": the first character keeps its case.
  const QString cut = fileName.left(fileName.indexOf(u'.'));
  const QString& name = cut.isEmpty() ? fileName : cut;  // ".hidden" would leave nothing
  return name.left(1) + name.mid(1).toLower();
}

}  // namespace mctest
