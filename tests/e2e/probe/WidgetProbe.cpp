// Preloaded into the program under test (LD_PRELOAD), it lets the end-to-end tests read the screen
// as text: whenever something is painted, shown or hidden, it writes what the visible windows show
// (titles, the texts of named widgets, message boxes and buttons, the focus) as JSON to the file
// that MCTEST_E2E_PROBE names, and it appends every window shown or hidden to that file's ".log".
// It writes with raw system calls, so faults injected into the C library's I/O never reach it and
// it never touches the program's own files.
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QByteArray>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>
#include <QWidget>

namespace {

constexpr qsizetype kTextShown = 4096;  // a text is cut here; its full length is given beside it

QByteArray ProbePath() { return qgetenv("MCTEST_E2E_PROBE"); }

bool WriteAll(int fd, const QByteArray& bytes) {
  qsizetype done = 0;
  while (done < bytes.size()) {
    const long n = ::syscall(SYS_write, fd, bytes.constData() + done, bytes.size() - done);
    if (n <= 0) return false;
    done += n;
  }
  return true;
}

int Open(const QByteArray& path, int flags) {
  return static_cast<int>(
      ::syscall(SYS_openat, AT_FDCWD, path.constData(), flags | O_CLOEXEC, 0644));
}

void AppendLog(const QByteArray& line) {
  const int fd = Open(ProbePath() + ".log", O_WRONLY | O_CREAT | O_APPEND);
  if (fd < 0) return;
  WriteAll(fd, line + '\n');
  ::syscall(SYS_close, fd);
}

// Written beside the target and renamed over it, so a reader never sees half a snapshot.
void ReplaceFile(const QByteArray& bytes) {
  const QByteArray path = ProbePath();
  const QByteArray temp = path + ".tmp";
  const int fd = Open(temp, O_WRONLY | O_CREAT | O_TRUNC);
  if (fd < 0) return;
  const bool written = WriteAll(fd, bytes);
  ::syscall(SYS_close, fd);
  if (written) ::syscall(SYS_renameat, AT_FDCWD, temp.constData(), AT_FDCWD, path.constData());
}

QJsonArray Rect(const QRect& r) { return {r.x(), r.y(), r.width(), r.height()}; }

void AddText(QJsonObject& into, const QObject& object) {
  if (object.metaObject()->indexOfProperty("text") < 0) return;
  const QString text = object.property("text").toString();
  into["text"] = text.left(kTextShown);
  into["length"] = text.size();
}

QJsonObject Describe(const QWidget& window) {
  QJsonObject out;
  out["title"] = window.windowTitle();
  out["class"] = window.metaObject()->className();
  out["active"] = window.isActiveWindow();
  const QWidget* focus = window.focusWidget();  // where the focus is, or goes when it is activated
  out["focus"] = focus ? focus->objectName() : QString();
  out["geometry"] = Rect(window.geometry());
  out["frame"] = Rect(window.frameGeometry());  // with the decoration, where the window knows it
  out["modal"] = window.isModal();
  out["maximized"] = window.isMaximized();
  AddText(out, window);
  QJsonObject widgets;
  for (const QWidget* child : window.findChildren<QWidget*>()) {
    const QString name = child->objectName();
    if (name.isEmpty() || name.startsWith(QLatin1String("qt_"))) continue;
    QJsonObject widget;
    widget["class"] = child->metaObject()->className();
    widget["visible"] = child->isVisible();
    widget["geometry"] = Rect(child->geometry());
    AddText(widget, *child);
    widgets[name] = widget;
  }
  out["widgets"] = widgets;
  // Buttons often have no name (a message box's OK): listed by text, placed in window coordinates.
  QJsonArray buttons;
  for (const QAbstractButton* button : window.findChildren<QAbstractButton*>()) {
    if (!button->isVisible()) continue;
    const QPoint at = button->mapTo(&window, QPoint(0, 0));
    buttons.append(QJsonObject{{"text", button->text()},
                               {"geometry", Rect(QRect(at, button->size()))},
                               {"focus", button->hasFocus()}});
  }
  out["buttons"] = buttons;
  return out;
}

class TWidgetProbe : public QObject {
 public:
  explicit TWidgetProbe(QObject* parent) : QObject(parent) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type type = event->type();
    if (!watched->isWidgetType()) return false;
    const auto* widget = static_cast<QWidget*>(watched);
    if ((type == QEvent::Show || type == QEvent::Hide) && widget->isWindow()) {
      const char* what = type == QEvent::Show ? "show\t" : "hide\t";
      AppendLog(what + QByteArray(widget->metaObject()->className()) + '\t' +
                widget->windowTitle().toUtf8());
    }
    if (type == QEvent::Show || type == QEvent::Hide || type == QEvent::Paint ||
        type == QEvent::FocusIn || type == QEvent::WindowTitleChange) {
      Schedule();
    }
    return false;
  }

 private:
  void Schedule() {
    if (pending_) return;
    pending_ = true;
    QMetaObject::invokeMethod(
        this, [this] { Snapshot(); }, Qt::QueuedConnection);
  }

  void Snapshot() {
    pending_ = false;
    QJsonArray windows;
    for (const QWidget* window : QApplication::topLevelWidgets()) {
      if (window->isVisible()) windows.append(Describe(*window));
    }
    QJsonObject state;
    state["platform"] = QGuiApplication::platformName();
    state["windows"] = windows;
    const QWidget* focus = QApplication::focusWidget();
    state["focus"] = focus ? focus->objectName() : QString();
    const QByteArray bytes = QJsonDocument(state).toJson(QJsonDocument::Compact);
    if (bytes == last_) return;
    last_ = bytes;
    ReplaceFile(bytes);
  }

  bool pending_ = false;
  QByteArray last_;
};

void InstallProbe() {
  if (ProbePath().isEmpty() ||
      qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
    return;
  }
  QCoreApplication::instance()->installEventFilter(new TWidgetProbe(QCoreApplication::instance()));
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(InstallProbe)
