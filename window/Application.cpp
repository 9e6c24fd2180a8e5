#include "Application.h"

#include <xcb/xcb.h>

#include <QByteArray>
#include <QMessageBox>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ButtonKeys.h"
#include "FailureReports.h"

namespace mctest {

TApplication::TApplication(int& argc, char** argv)
    : QApplication(argc, argv),
      title_(ApplicationTitle(QString::fromStdString(ProgramFileName(argv[0])))) {
  // The form is a classic one, with a sunken answer box and a raised button; a style the user
  // names through QT_STYLE_OVERRIDE still wins.
  if (qEnvironmentVariableIsEmpty("QT_STYLE_OVERRIDE")) setStyle(QStringLiteral("windows"));
  setApplicationName(title_);  // Qt's WM_CLASS names the application by it, the class part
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

void TApplication::NameIcon(QWidget& window) const {
  window.setWindowIconText(title_);
  const auto* x11 = nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* connection = x11 == nullptr ? nullptr : x11->connection();
  if (connection == nullptr) return;  // Wayland, or the offscreen platform
  constexpr char kUtf8[] = "UTF8_STRING";
  xcb_intern_atom_reply_t* utf8 = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, std::strlen(kUtf8), kUtf8), nullptr);
  if (utf8 == nullptr) return;
  const QByteArray name = title_.toUtf8();
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window.winId()),
                      XCB_ATOM_WM_ICON_NAME, utf8->atom, 8, static_cast<std::uint32_t>(name.size()),
                      name.constData());
  std::free(utf8);
}

void TApplication::ShowError(const QString& text) {
  auto* box = new QMessageBox(QMessageBox::Critical, title_, text, QMessageBox::Ok);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::ApplicationModal);
  box->show();
}

}  // namespace mctest
