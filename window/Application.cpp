#include "Application.h"

#include <QMessageBox>

#include <exception>

#include "ErrorText.h"
#include "ProgramName.h"

namespace mctest {

TApplication::TApplication(int& argc, char** argv)
    : QApplication(argc, argv),
      title_(ApplicationTitle(QString::fromStdString(ProgramFileName(argv[0])))) {}

bool TApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& error) {
    // Opening the box here would run a nested loop inside the failed handler's stack.
    QMetaObject::invokeMethod(
        this,
        [this, text = QString::fromStdString(ErrorBoxText(error.what()))] { ShowError(text); },
        Qt::QueuedConnection);
  }
  return false;
}

void TApplication::ShowError(const QString& text) {
  auto* box = new QMessageBox(QMessageBox::Critical, title_, text, QMessageBox::Ok);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::ApplicationModal);
  box->show();
}

}  // namespace mctest
