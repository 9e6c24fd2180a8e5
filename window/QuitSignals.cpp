#include "QuitSignals.h"

#include <sys/eventfd.h>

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

void CatchQuitSignals() {
  struct sigaction action {};
  action.sa_handler = OnSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int signal : kSignals) ::sigaction(signal, &action, nullptr);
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

}  // namespace mctest
