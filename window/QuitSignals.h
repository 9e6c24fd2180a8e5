// SIGTERM, SIGINT and SIGHUP (a kill, Ctrl+C, the end of the session) as a Qt signal on the main
// thread, so that they end the program by its ordinary exit steps. The handler only wakes the
// message loop through an eventfd, which the loop reads. The handlers go in first thing in main
// and stay until the process exits: a signal before the message loop runs is kept for it, and one
// during the exit steps is ignored, so none ever ends the process half-way.
#pragma once

#include <QObject>

class QDialog;
class QSocketNotifier;

namespace mctest {

// Installs the handlers for the rest of the process. Until a TQuitSignals exists they only note
// that a signal came.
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

}  // namespace mctest
