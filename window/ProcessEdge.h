// The process's edge: the quit signals that end it by its ordinary exit steps, and the checks and
// the message handler that get it ready for a display.
#pragma once

#include <QObject>

class QDialog;
class QSocketNotifier;

namespace mctest {

// Opens /dev/null on each of descriptors 0, 1 and 2 that the parent left closed (`mctest 2>&-`),
// so that the next file opened (the display connection, results.txt) never becomes stdin, stdout
// or stderr: a message for stderr would go into it. Returns false when /dev/null cannot be opened.
bool OpenStandardDescriptors();

// SIGTERM, SIGINT and SIGHUP (a kill, Ctrl+C, the end of the session) as a Qt signal on the main
// thread, so that they end the program by its ordinary exit steps. The handler only wakes the
// message loop through an eventfd, which the loop reads. The handlers go in first thing in main
// and stay until the process exits: a signal before the message loop runs is kept for it, and one
// during the exit steps is ignored, so none ever ends the process half-way.

// Installs the handlers for the rest of the process, in place of a disposition the parent left
// (SIG_IGN too), and unblocks the signals its mask held back: a kiosk's launcher, a service
// manager or a shell may hand them down, and the program could then never be ended but by
// SIGKILL, which loses the queued answers. Until a TQuitSignals exists they only note that a
// signal came. Called on the main thread before any other thread exists, which inherit its mask.
void CatchQuitSignals();

class TQuitSignals : public QObject {
  Q_OBJECT

 public:
  // Emits Received for each signal from now on, and once at the next turn of the message loop
  // when one came before. One object at a time. Qt's fatal error (the process ends with the
  // program's message) when the eventfd the handlers wake the loop through cannot be made.
  explicit TQuitSignals(QObject* parent = nullptr);

 signals:
  void Received();

 private:
  void Drain();

  QSocketNotifier* notifier_;
};

// Runs `dialog` modally until it is closed or a quit signal comes.
void ExecUntilQuit(QDialog& dialog, TQuitSignals& quitSignals);

// Opening the display. The application object makes the program's one connection to it; nothing
// connects first to try it, because an X server resets when its last client leaves, and a trial
// connection closing there (an exam kiosk, where the program is the only client) makes Qt's own
// connection fail now and then. Qt reports what it cannot recover from, such as a display it
// cannot open, with a fatal message and then aborts; the handler installed here ends the process
// in its place with the program's own message and exit code 1, by quick_exit, whose hooks (set by
// the entry) finish the run. So does its message that the Wayland connection broke, after which
// Qt would end the process without any exit hook.

// Gets the process ready for Qt: checks that enough file descriptors are free for Qt, the display
// connection, the window and the run's files, and installs the handler for Qt's messages for the
// rest of the process. Returns false, having said why on stderr, when too few descriptors are free.
bool PrepareDisplay(const char* argv0);

// To be called once the application object exists, so that a fatal message after it is reported
// as Qt's own, not as a display that could not be opened.
void DisplayOpened();

// To be called once the entry has finished the run, failed or not: from then on Qt may end the
// process, when the Wayland connection breaks, with nothing left to write.
void RunFinished();

}  // namespace mctest
