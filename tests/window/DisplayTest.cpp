// Whether a display can be opened, decided before Qt would abort on one it cannot open.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QtTest>

#include <cstring>

#include "Display.h"

using mctest::TPlatformEnvironment;

// QTest columns hold only types known to Qt's metatype system, and the macro has to stand outside
// any namespace.
Q_DECLARE_METATYPE(TPlatformEnvironment)

namespace {

void SetOrUnset(const char* name, const QByteArray& value) {
  // Null means the variable is absent, while an empty value sets it to nothing. qgetenv returns
  // null for an absent variable, so a saved value goes back just as it was.
  if (value.isNull()) {
    qunsetenv(name);
  } else {
    qputenv(name, value);
  }
}

// Sets environment variables for the lifetime of the object.
class TEnvironment {
 public:
  TEnvironment(std::initializer_list<std::pair<const char*, QByteArray>> values) {
    for (const auto& [name, value] : values) {
      // Only the pointer to the name is kept, so names must outlive the object, as string literals
      // do. Give each name once: a second entry would save the value set by the first, and the
      // destructor, going in the same order, would end on that value.
      saved_.emplace_back(name, qgetenv(name));
      SetOrUnset(name, value);
    }
  }
  ~TEnvironment() {
    for (const auto& [name, value] : saved_) SetOrUnset(name, value);
  }

 private:
  std::vector<std::pair<const char*, QByteArray>> saved_;
};

}  // namespace

// QTest runs initTestCase first, so the listening socket is there for every row, then calls each
// _data function before its test and the test once per row.
class DisplayTest : public QObject {
  Q_OBJECT

 private slots:
  void candidatesAreQtsPlatformOrder_data() {
    QTest::addColumn<TPlatformEnvironment>("environment");
    QTest::addColumn<QStringList>("candidates");
    QTest::newRow("nothing set: X11") << TPlatformEnvironment{} << QStringList{"xcb"};
    // As the row names show, the three values are the requested platform list, the session type
    // and whether a Wayland display is set.
    QTest::newRow("an X11 session") << TPlatformEnvironment{"", "x11", false} << QStringList{"xcb"};
    QTest::newRow("a Wayland session tries Wayland, then X11")
        << TPlatformEnvironment{"", "wayland", false} << QStringList{"wayland", "xcb"};
    QTest::newRow("a Wayland display tries Wayland first, even in an X11 session")
        << TPlatformEnvironment{"", "x11", true} << QStringList{"wayland", "xcb"};
    QTest::newRow("a Wayland display without a session (a kiosk compositor)")
        << TPlatformEnvironment{"", "", true} << QStringList{"wayland", "xcb"};
    QTest::newRow("QT_QPA_PLATFORM decides alone")
        << TPlatformEnvironment{"offscreen", "wayland", true} << QStringList{"offscreen"};
    QTest::newRow("a list is tried in order")
        << TPlatformEnvironment{"wayland;xcb", "", false} << QStringList{"wayland", "xcb"};
    // What follows a colon is dropped up to the next semicolon, so "vnc:size=800x600;offscreen"
    // gives "vnc" and "offscreen".
    QTest::newRow("plugin arguments are dropped")
        << TPlatformEnvironment{"vnc:size=800x600;offscreen", "", false}
        << QStringList{"vnc", "offscreen"};
    QTest::newRow("empty entries are skipped")
        << TPlatformEnvironment{";xcb;", "", false} << QStringList{"xcb"};
  }
  void candidatesAreQtsPlatformOrder() {
    QFETCH(TPlatformEnvironment, environment);
    QFETCH(QStringList, candidates);
    QStringList found;
    for (const std::string& name : mctest::PlatformCandidates(environment)) {
      found << QString::fromStdString(name);
    }
    QCOMPARE(found, candidates);
  }

  // A socket that listens as a compositor's does, in a runtime folder of its own.
  void initTestCase() {
    QVERIFY(runtime_.isValid());
    compositor_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(runtime_.filePath("wayland-0"));
    // The strict comparison leaves room for the terminating NUL, which the copy below takes along
    // with size() + 1. A temporary path that is too long fails here instead of overrunning
    // sun_path.
    QVERIFY(static_cast<std::size_t>(path.size()) < sizeof address.sun_path);
    std::memcpy(address.sun_path, path.constData(), path.size() + 1);
    QCOMPARE(::bind(compositor_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    QCOMPARE(::listen(compositor_, SOMAXCONN), 0);  // never accepted: each try stays queued
  }
  void cleanupTestCase() { ::close(compositor_); }

  void reachable_data() {
    QTest::addColumn<QByteArray>("platform");
    QTest::addColumn<QByteArray>("display");
    QTest::addColumn<QByteArray>("waylandDisplay");
    QTest::addColumn<bool>("reachable");
    // A default-constructed QByteArray is null, so TEnvironment removes the variable.
    // QByteArray("") in a later row is not null and sets it to an empty value.
    const QByteArray unset;
    const QByteArray noServer(":4242");  // nothing listens on /tmp/.X11-unix/X4242
    const QByteArray noCompositor("/nonexistent/wayland-0");
    const QByteArray wayland("wayland");
    QTest::newRow("no DISPLAY at all") << unset << unset << noCompositor << false;
    QTest::newRow("an X server that is not there") << unset << noServer << noCompositor << false;
    QTest::newRow("xcb named, no server") << QByteArray("xcb") << noServer << unset << false;
    QTest::newRow("offscreen needs no server") << QByteArray("offscreen") << unset << unset << true;
    // Nothing answers for xcb at :4242, but offscreen comes next and needs no server, so the
    // result is true.
    QTest::newRow("falls back along the list")
        << QByteArray("xcb;offscreen") << noServer << unset << true;
    QTest::newRow("Wayland without a compositor") << wayland << unset << noCompositor << false;
    // A bare name is looked up in XDG_RUNTIME_DIR, which the test points at runtime_, where
    // initTestCase bound wayland-0.
    QTest::newRow("a compositor named by its socket")
        << wayland << unset << QByteArray("wayland-0") << true;
    QTest::newRow("a compositor named by its path")
        << wayland << unset << QFile::encodeName(runtime_.filePath("wayland-0")) << true;
    QTest::newRow("unset means wayland-0") << wayland << unset << unset << true;
    QTest::newRow("set but empty names no socket") << wayland << unset << QByteArray("") << false;
    // No platform and no session type are given, yet WAYLAND_DISPLAY alone makes Wayland a
    // candidate, so the dead X server does not decide.
    QTest::newRow("a compositor without a session, X server gone")
        << unset << noServer << QByteArray("wayland-0") << true;
  }
  void reachable() {
    QFETCH(QByteArray, platform);
    QFETCH(QByteArray, display);
    QFETCH(QByteArray, waylandDisplay);
    QFETCH(bool, reachable);
    // Replaces the variables of the session the test runs in, so that the row alone decides. The
    // object has to outlive the comparison, and its destructor restores the old values even when
    // QCOMPARE returns early.
    const TEnvironment environment{{"QT_QPA_PLATFORM", platform},
                                   {"DISPLAY", display},
                                   {"XDG_SESSION_TYPE", QByteArray()},
                                   {"XDG_RUNTIME_DIR", QFile::encodeName(runtime_.path())},
                                   {"WAYLAND_DISPLAY", waylandDisplay}};
    QCOMPARE(mctest::DisplayReachable(), reachable);
  }

 private:
  QTemporaryDir runtime_;
  int compositor_ = -1;
};

// A QCoreApplication loads no platform plugin, so these cases run on a machine without any
// display.
QTEST_GUILESS_MAIN(DisplayTest)
#include "DisplayTest.moc"
