#include "QuitSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDialog>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace mctest {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

volatile std::sig_atomic_t signalCame = 0;
int pipeRead = -1;
// The pipe is made once and never closed: a handler may run on any thread at any moment, and a
// closed descriptor could be reused by the time it writes.
std::atomic<int> pipeWrite{-1};

void WakeLoop() {
  const int fd = pipeWrite.load(std::memory_order_acquire);
  const char byte = 1;
  // A full pipe already holds a wake-up, so a failed write loses nothing.
  if (fd >= 0) {
    [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
  }
}

void OnSignal(int) {
  const int savedErrno = errno;
  signalCame = 1;
  WakeLoop();
  errno = savedErrno;
}

void MakePipe() {
  if (pipeRead >= 0) return;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    qFatal("cannot watch for SIGTERM, SIGINT and SIGHUP: %s", std::strerror(errno));
  }
  pipeRead = fds[0];
  pipeWrite.store(fds[1], std::memory_order_release);
}

}  // namespace

void CatchQuitSignals() {
  struct sigaction action {};
  action.sa_handler = OnSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int signal : kSignals) ::sigaction(signal, &action, nullptr);
}

TQuitSignals::TQuitSignals(QObject* parent) : QObject(parent) {
  MakePipe();
  notifier_ = new QSocketNotifier(pipeRead, QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &TQuitSignals::Drain);
  if (signalCame) WakeLoop();  // it came before the pipe, or before this watcher
}

void TQuitSignals::Drain() {
  signalCame = 0;
  char bytes[64];
  while (::read(pipeRead, bytes, sizeof bytes) > 0) {
  }
  emit Received();
}

void ExecUntilQuit(QDialog& dialog, TQuitSignals& quitSignals) {
  QObject::connect(&quitSignals, &TQuitSignals::Received, &dialog, &QDialog::reject);
  dialog.exec();
}

}  // namespace mctest
