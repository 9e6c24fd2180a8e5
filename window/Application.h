// The application object: runs the message loop and shows every error that leaves a handler.
#pragma once

#include <QApplication>
#include <QString>
#include <QWidget>

#include <exception>
#include <string>
#include <utility>

namespace mctest {

class TApplication : public QApplication {
  Q_OBJECT

 public:
  TApplication(int& argc, char** argv);

  // The program file's name, cut at its first "." and lower case after the first character (see
  // ApplicationTitle): the caption of the error boxes.
  const QString& Title() const noexcept { return title_; }

  // Shows `error` in an error box once the current handler is done; the loop goes on. Without a
  // TApplication (widget tests on a plain QApplication) the error is only logged. Never throws:
  // short of memory even for the box, it writes the message to stderr.
  static void ReportLater(const std::exception& error) noexcept;

  // Names `window`'s taskbar entry by the application title, as X11 taskbars read it: the icon
  // names, _NET_WM_ICON_NAME and ICCCM's WM_ICON_NAME (Qt sets only the first). The caption stays.
  void NameIcon(QWidget& window) const;

  // Shows an error box with the application title as caption, a stop icon and OK. It is modal for
  // the whole application but returns at once, so the message loop never nests. A text longer than
  // a box can show (a pasted answer of megabytes, quoted) is cut there, its whole on stderr.
  // `spoken`, when not empty, is the box's description to screen readers.
  void ShowError(const QString& text, const QString& spoken = {});

  // `text` as an error box shows it: its first kBoxTextLimit characters and kBoxLineLimit lines,
  // with "…" where it was cut. A text that begins with a quoted answer keeps what follows the
  // closing quote (its last "'") whole and has the answer cut instead, inside the quotes.
  static QString BoxText(const QString& text);
  static constexpr qsizetype kBoxTextLimit = 1000;
  static constexpr qsizetype kBoxLineLimit = 12;

 private:
  std::string program_;  // the program file's name, that stderr's messages begin with
  QString title_;
};

// Runs the work of an event handler, reporting what it throws. No exception ever unwinds through
// Qt's event delivery, which is not exception-safe (it leaks and leaves events half-handled).
template <typename Work>
void RunHandler(Work&& work) noexcept {
  try {
    std::forward<Work>(work)();
  } catch (const std::exception& error) {
    TApplication::ReportLater(error);
  }
}

}  // namespace mctest
