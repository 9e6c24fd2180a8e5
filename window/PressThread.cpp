#include "PressThread.h"

#include <utility>

namespace mctest {

std::mutex& TPressThread::RunInUse() {
  static std::mutex inUse;
  return inUse;
}

TPressThread::TPressThread(QObject& context)
    : context_(context), thread_(&TPressThread::Serve, this) {}

TPressThread::~TPressThread() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

bool TPressThread::Run(std::function<void()> work, std::chrono::milliseconds patience,
                       std::function<void()> ended) {
  std::unique_lock lock(mutex_);
  work_ = std::move(work);
  workEnded_ = false;
  waiterGone_ = false;
  changed_.notify_all();
  if (changed_.wait_for(lock, patience, [this] { return workEnded_; })) return true;
  waiterGone_ = true;
  running_ = true;
  ended_ = std::move(ended);
  return false;
}

void TPressThread::EndedLate() {
  running_ = false;
  std::exchange(ended_, nullptr)();
}

void TPressThread::Serve() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || work_; });
    if (!work_) return;  // a work still to start is done first
    const std::function<void()> work = std::exchange(work_, nullptr);
    lock.unlock();
    {
      const std::lock_guard inUse(RunInUse());
      work();
    }
    lock.lock();
    workEnded_ = true;
    if (waiterGone_) {
      QMetaObject::invokeMethod(
          &context_, [this] { EndedLate(); }, Qt::QueuedConnection);
    }
    changed_.notify_all();
  }
}

}  // namespace mctest
