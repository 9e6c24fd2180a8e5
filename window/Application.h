// The application object: runs the message loop and reports every error that leaves a handler.
#pragma once

#include <QApplication>
#include <QString>

namespace mctest {

class TApplication : public QApplication {
  Q_OBJECT

 public:
  TApplication(int& argc, char** argv);

  // The program file's name, cut at its first "." and lower case after the first character: the
  // caption of the error boxes.
  const QString& Title() const noexcept { return title_; }

  // Catches every std::exception that leaves a handler and shows it in an error box once the
  // handler is done; the loop goes on.
  bool notify(QObject* receiver, QEvent* event) override;

  // Shows an error box with the application title as caption, a stop icon and OK. It is modal for
  // the whole application but returns at once, so the message loop never nests.
  void ShowError(const QString& text);

 private:
  QString title_;
};

}  // namespace mctest
