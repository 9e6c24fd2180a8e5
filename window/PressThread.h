// A press's file work on a thread of its own, so that a write that waits on a network share leaves
// the window's thread free to draw the window.
#pragma once

#include <QObject>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace mctest {

// One thread for every press, so that the file calls come from one thread throughout, as a tracer
// or a fault injector that counts calls by thread expects.
class TPressThread {
 public:
  explicit TPressThread(QObject& context);
  // Waits for the work still running: the run it uses must not be finished under it.
  ~TPressThread();
  TPressThread(const TPressThread&) = delete;
  TPressThread& operator=(const TPressThread&) = delete;

  // From the context's thread: runs `work` on the press thread and waits for it up to `patience`.
  // True if it ended by then; otherwise false, and `ended` is called on the context's thread once
  // it has. One work at a time: the caller asks Running() first.
  bool Run(std::function<void()> work, std::chrono::milliseconds patience,
           std::function<void()> ended);
  bool Running() const noexcept { return running_; }

  // Held while a work runs; whoever uses the run from another thread (the exit hooks) takes it.
  static std::mutex& RunInUse();

 private:
  void Serve();
  void EndedLate();

  QObject& context_;
  bool running_ = false;         // seen from the context's thread only
  std::function<void()> ended_;  // likewise
  std::mutex mutex_;             // guards what follows
  std::condition_variable changed_;
  std::function<void()> work_;  // the work to start, empty when none
  bool workEnded_ = false;
  bool waiterGone_ = false;  // Run returned before the work ended: the end is posted to it
  bool stopping_ = false;
  std::thread thread_;  // last: it starts once everything it uses is there
};

}  // namespace mctest
