#include "ProcessEdge.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDialog>
#include <QSocketNotifier>
#include <QString>
#include <QThread>
#include <QtGlobal>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "FailureReports.h"
#include "FileHandle.h"

namespace mctest {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

volatile std::sig_atomic_t signalCame = 0;
// The handlers wake the loop through an eventfd, made once and never closed: a handler may run on
// any thread at any moment, and a closed descriptor could be reused by the time it writes.
std::atomic<int> wakeFd{-1};

void WakeLoop() {
  const int fd = wakeFd.load(std::memory_order_acquire);
  if (fd >= 0) ::eventfd_write(fd, 1);  // fails only once the count is near 2^64
}

void OnSignal(int) {
  const int savedErrno = errno;
  signalCame = 1;
  WakeLoop();
  errno = savedErrno;
}

int WakeFd() {
  if (wakeFd.load() < 0) {
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) qFatal("cannot watch for SIGTERM, SIGINT and SIGHUP: %s", std::strerror(errno));
    wakeFd.store(fd, std::memory_order_release);
  }
  return wakeFd.load();
}

}  // namespace

bool OpenStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free descriptor is taken, and those below fd are open by now.
    const int opened = ::open("/dev/null", O_RDWR | O_NOCTTY);
    if (opened != fd) {
      if (opened >= 0) ::close(opened);
      return false;
    }
  }
  return true;
}

void CatchQuitSignals() {
  struct sigaction action {};
  action.sa_handler = OnSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigset_t quitSignals;
  sigemptyset(&quitSignals);
  for (int signal : kSignals) {
    ::sigaction(signal, &action, nullptr);
    sigaddset(&quitSignals, signal);
  }
  ::pthread_sigmask(SIG_UNBLOCK, &quitSignals, nullptr);
}

TQuitSignals::TQuitSignals(QObject* parent) : QObject(parent) {
  notifier_ = new QSocketNotifier(WakeFd(), QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &TQuitSignals::Drain);
  if (signalCame) WakeLoop();  // it came before the eventfd, or before this watcher
}

void TQuitSignals::Drain() {
  signalCame = 0;
  eventfd_t count = 0;
  ::eventfd_read(wakeFd.load(), &count);  // takes every wake-up so far at once
  emit Received();
}

void ExecUntilQuit(QDialog& dialog, TQuitSignals& quitSignals) {
  QObject::connect(&quitSignals, &TQuitSignals::Received, &dialog, &QDialog::reject);
  dialog.exec();
}

namespace {

// Qt, GLib and the display connection take about a dozen descriptors to show the window, more in
// a desktop session (the session and accessibility buses, an input method, fonts), and the run's
// files, opened after them, a few more. None of them
// recovers from running out: GLib traps, Qt aborts, and libxcb drops the connection when it cannot
// receive a descriptor the server passes, which leaves a window that never answers.
constexpr int kDescriptorsNeeded = 32;

std::string programName;
bool displayOpen = false;
QtMessageHandler qtHandler = nullptr;

// Before the display is open these explain the fatal failure that follows in terms of the
// platform plugin, as if the installation were broken, or of one connection tried: the program's
// own message, which names both displays, replaces them.
bool ExplainsNoDisplay(const QMessageLogContext& context, const QString& message) {
  const std::string_view category = context.category != nullptr ? context.category : "";
  return category == "qt.qpa.plugin" ||
         (category == "qt.qpa.xcb" && message.startsWith(u"could not connect to display")) ||
         message.startsWith(u"Failed to create wl_display");
}

// Qt's Wayland plugin says this when the compositor has gone, and then ends the process by _exit,
// which runs no exit hook: an answer still queued would be lost without a word.
bool SaysWaylandConnectionLost(const QString& message) {
  return message.startsWith(u"The Wayland connection broke") ||
         message.startsWith(u"The Wayland connection experienced a fatal error");
}

std::atomic<bool> runFinished{false};

// The event thread and the main thread each find the Wayland connection broken, and Qt says so
// on each: the user is told once. The thread that comes second waits until the first has said
// it, as it may end the process at once, but no longer than a second: stderr may be a pipe that
// nobody reads.
void TellWaylandLossOnce(QtMsgType type, const QMessageLogContext& context,
                         const QString& message) {
  enum { kUntold, kBeingTold, kTold };
  static std::atomic<int> told{kUntold};
  int untold = kUntold;
  if (told.compare_exchange_strong(untold, kBeingTold)) {
    qtHandler(type, context, message);
    told.store(kTold);
    return;
  }
  for (int waited = 0; waited < 100 && told.load() != kTold; ++waited) ::usleep(10'000);
}

// Ends the process by the entry's hooks for quick_exit, which finish the run. Qt's Wayland event
// thread and the main thread each find the connection broken; the hooks run on the main thread
// alone, which owns the run. The event thread waits for that, or, where the message loop has
// ended already, for the entry to have finished the run, and then ends the process as Qt would
// have: going back into Qt would meet the main thread tearing the connection down.
[[noreturn]] void EndForLostWayland() {
  // Once the run is finished the entry is tearing Qt down, and the application object may be gone:
  // nothing is left to save.
  if (runFinished.load()) ::_exit(1);
  QCoreApplication* application = QCoreApplication::instance();
  if (application == nullptr) ::_exit(1);
  if (QThread::currentThread() == application->thread()) std::quick_exit(1);
  QMetaObject::invokeMethod(
      application, [] { std::quick_exit(1); }, Qt::QueuedConnection);
  while (!runFinished.load()) ::usleep(10'000);
  ::_exit(1);
}

void OnQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type != QtFatalMsg) {
    if (displayOpen && SaysWaylandConnectionLost(message)) {
      TellWaylandLossOnce(type, context, message);
      EndForLostWayland();
    }
    if (displayOpen || !ExplainsNoDisplay(context, message)) qtHandler(type, context, message);
    return;
  }
  const std::string text = displayOpen ? message.toStdString() : NoDisplayText();
  std::fprintf(stderr, "%s: %s\n", programName.c_str(), text.c_str());
  // Inside Qt, half set up: neither exit hooks nor destructors may run, only the entry's hooks
  // for quick_exit, which finish the run.
  std::quick_exit(1);
}

// 0 when `count` descriptors can be had at once (they are closed again), else the errno.
int DescriptorsFree(int count) {
  const TFileHandle first(::eventfd(0, EFD_CLOEXEC));  // one that needs no file system
  if (!first.IsOpen()) return errno;
  std::vector<TFileHandle> held;
  held.reserve(static_cast<std::size_t>(count));
  for (int i = 1; i < count; ++i) {
    held.emplace_back(::fcntl(first.Get(), F_DUPFD_CLOEXEC, 0));
    if (!held.back().IsOpen()) return errno;
  }
  return 0;
}

}  // namespace

bool PrepareDisplay(const char* argv0) {
  programName = ProgramFileName(argv0);
  if (const int error = DescriptorsFree(kDescriptorsNeeded)) {
    const std::string text = TooFewDescriptorsText(error, kDescriptorsNeeded);
    std::fprintf(stderr, "%s: %s\n", programName.c_str(), text.c_str());
    return false;
  }
  qtHandler = qInstallMessageHandler(OnQtMessage);
  return true;
}

void DisplayOpened() { displayOpen = true; }

void RunFinished() { runFinished.store(true); }

}  // namespace mctest
