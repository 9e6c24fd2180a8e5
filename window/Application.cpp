#include "Application.h"

#include <QMessageBox>

#include <cstdio>

#include "ButtonKeys.h"
#include "FailureReports.h"

namespace mctest {

TApplication::TApplication(int& argc, char** argv)
    : QApplication(argc, argv),
      title_(ApplicationTitle(QString::fromStdString(ProgramFileName(argv[0])))) {
  // The form is a classic one, with a sunken answer box and a raised button; a style the user
  // names through QT_STYLE_OVERRIDE still wins.
  if (qEnvironmentVariableIsEmpty("QT_STYLE_OVERRIDE")) setStyle(QStringLiteral("windows"));
  AskForPressOnlyKeyRepeat();
}

void TApplication::ReportLater(const std::exception& error) noexcept {
  try {
    const QString text = QString::fromStdString(HandlerErrorText(error));
    auto* application = qobject_cast<TApplication*>(QCoreApplication::instance());
    if (application == nullptr) {
      qWarning("%s", qPrintable(text));
      return;
    }
    // Opening the box at once would run a nested loop inside the failed handler.
    QMetaObject::invokeMethod(
        application, [application, text] { application->ShowError(text); }, Qt::QueuedConnection);
  } catch (const std::exception&) {
    std::fputs("Out of memory\n", stderr);
  }
}

void TApplication::ShowError(const QString& text) {
  auto* box = new QMessageBox(QMessageBox::Critical, title_, text, QMessageBox::Ok);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::ApplicationModal);
  box->show();
}

}  // namespace mctest
