#include "Application.h"

#include <xcb/xcb.h>

#include <QByteArray>
#include <QMessageBox>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ButtonKeys.h"
#include "FailureReports.h"

namespace mctest {

TApplication::TApplication(int& argc, char** argv)
    : QApplication(argc, argv),
      program_(ProgramFileName(argv[0])),
      title_(ApplicationTitle(QString::fromStdString(program_))) {
  // The form is a classic one, with a sunken answer box and a raised button; a style the user
  // names through QT_STYLE_OVERRIDE still wins.
  if (qEnvironmentVariableIsEmpty("QT_STYLE_OVERRIDE")) setStyle(QStringLiteral("windows"));
  setApplicationName(title_);  // Qt's WM_CLASS names the application by it, the class part
  AskForPressOnlyKeyRepeat();
}

void TApplication::ReportLater(const std::exception& error) noexcept {
  try {
    const QString text = QString::fromStdString(HandlerErrorText(error));
    const QString spoken = HandlerSpokenText(error);
    auto* application = qobject_cast<TApplication*>(QCoreApplication::instance());
    if (application == nullptr) {
      qWarning("%s", qPrintable(text));
      return;
    }
    // Opening the box at once would run a nested loop inside the failed handler.
    QMetaObject::invokeMethod(
        application, [application, text, spoken] { application->ShowError(text, spoken); },
        Qt::QueuedConnection);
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

namespace {

// `text`'s first `chars` characters and `lines` lines, with "…" where it was cut.
QString CutText(const QString& text, qsizetype chars, qsizetype lines) {
  qsizetype end = std::min(text.size(), chars);
  qsizetype lineBreaks = 0;
  for (qsizetype i = 0; i < end; ++i) {
    if (text[i] == u'\n' && ++lineBreaks == lines) end = i;
  }
  if (end == text.size()) return text;
  if (end > 0 && text[end - 1].isHighSurrogate()) --end;  // no half character
  return text.left(end) + u'\u2026';
}

}  // namespace

// A box taller than the screen puts its OK out of reach, and laying out megabytes of text froze
// the window for most of a minute.
QString TApplication::BoxText(const QString& text) {
  // A text that quotes what was typed ("'…' is not a valid integer value.") is cut inside the
  // quotes: the reason after the last quote is what the box is for.
  const qsizetype closing = text.startsWith(u'\'') ? text.lastIndexOf(u'\'') : -1;
  if (closing > 0) {
    const QString reason = text.mid(closing);
    const qsizetype chars = kBoxTextLimit - reason.size();
    const qsizetype lines = kBoxLineLimit - reason.count(u'\n');
    if (chars > 1 && lines > 0) return CutText(text.left(closing), chars, lines) + reason;
  }
  return CutText(text, kBoxTextLimit, kBoxLineLimit);
}

void TApplication::ShowError(const QString& text, const QString& spoken) {
  const QString shown = BoxText(text);
  if (shown.size() != text.size()) {
    const QByteArray whole = text.toUtf8();
    std::fprintf(stderr, "%s: ", program_.c_str());
    std::fwrite(whole.constData(), 1, static_cast<std::size_t>(whole.size()), stderr);
    std::fputc('\n', stderr);
  }
  auto* box = new QMessageBox(QMessageBox::Critical, title_, shown, QMessageBox::Ok);
  box->setAccessibleDescription(spoken);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::ApplicationModal);
  new TBoxKeys(*box);
  box->show();
}

}  // namespace mctest
