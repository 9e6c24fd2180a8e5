// The program entry: starts the test run before any window exists, then runs the test window.
// Every way the program ends (the ninth press, closing the window, SIGTERM, SIGINT, SIGHUP) takes
// the same exit steps: the window is destroyed, then the run is finished, then the process exits.

#include <dlfcn.h>

#include <QMessageBox>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>

#include "Application.h"
#include "CommandLine.h"
#include "FailureReports.h"
#include "PressThread.h"
#include "ProcessEdge.h"
#include "ProgramIcon.h"
#include "TestRun.h"
#include "Unit1.h"

namespace {

void StartRun(mctest::TTestRun& run) { run.Start(); }

// Where StartRun lies in the program file: the start-up error's code address, the same each run.
std::uintptr_t StartRunAddress() {
  const auto address = reinterpret_cast<std::uintptr_t>(&StartRun);
  Dl_info info{};
  if (::dladdr(reinterpret_cast<const void*>(&StartRun), &info) == 0) return address;
  return address - reinterpret_cast<std::uintptr_t>(info.dli_fbase);
}

}  // namespace

int main(int argc, char* argv[]) {
  // Before anything else: an argument only asks about the program, and touches no file. A closed
  // stdout is its failure, to be told, so it comes before the descriptors are made whole.
  if (const auto exitCode = mctest::AnswerArguments(argc, argv)) return *exitCode;
  if (!mctest::OpenStandardDescriptors()) return 1;
  mctest::CatchQuitSignals();     // first, so that no signal ever meets the default action
  std::signal(SIGPIPE, SIG_IGN);  // a result file that is a FIFO without a reader fails its write
  std::signal(SIGXFSZ, SIG_IGN);  // and so does one that crosses a file size limit
  // The window must be able to come up before the run empties results.txt: a start refused for
  // want of descriptors or of a display leaves the last candidate's answers as they were.
  if (!mctest::PrepareDisplay(argv[0])) return 1;
  // Qt's gtk3 platform theme loads GTK, whose own accessibility bridge would register this
  // process a second time, as an empty application, beside Qt's; GTK leaves it off when this is
  // set before it starts. A value the user set is kept.
  ::setenv("NO_AT_BRIDGE", "1", 0);
  int qtArgc = 1;  // the program takes no arguments, nor Qt's own
  mctest::TApplication application(qtArgc,
                                   argv);  // no display: Qt's fatal error, see ProcessEdge.h
  mctest::DisplayOpened();
  QGuiApplication::setDesktopFileName(QString::fromLatin1(mctest::kDesktopFileName));

  static mctest::TTestRun run;  // static, so that the exit hooks can still finish it after main
  try {
    StartRun(run);
  } catch (const std::exception& error) {
    return mctest::ReportStartupFailure(error, StartRunAddress(), argv[0]);
  }
  // Only once the run has started: until then nothing is recorded.
  // A press still running on its thread (when Qt ends the process from the loop) is waited for.
  constexpr auto finishRun = [] {
    const std::lock_guard inUse(mctest::TPressThread::RunInUse());
    mctest::FinishOrReport(run);
  };
  std::atexit(finishRun);
  std::at_quick_exit(finishRun);  // Qt's fatal error, see ProcessEdge.h

  auto* form = new mctest::TForm1(run);
  mctest::TQuitSignals quitSignals;
  bool endedBySignal = false;
  QObject::connect(&quitSignals, &mctest::TQuitSignals::Received, form, [form, &endedBySignal] {
    endedBySignal = true;
    form->close();
    QCoreApplication::quit();  // an error box may still be open
  });
  application.NameIcon(*form);
  form->show();
  application.setWindowIcon(mctest::ProgramIcon());  // after: the window is on its way already
  application.exec();

  if (form->PressRunning()) {  // closed while a press waits on the share: its answer is kept
    std::fprintf(stderr, "%s: waiting for %s to take the last answer before ending\n",
                 mctest::ProgramFileName(argv[0]).c_str(), mctest::TResultFile::kName);
  }
  delete form;  // waits for the press
  try {
    run.Finish();
    mctest::RunFinished();
  } catch (const std::exception& error) {
    mctest::RunFinished();
    // A signal's sender (a logout, systemctl stop) waits a little and then kills: no box waits.
    if (endedBySignal) return mctest::ReportFinishFailureOnStderr(run, error);
    return mctest::ReportFinishFailure(application, quitSignals, run, error);
  }
  return 0;
}
