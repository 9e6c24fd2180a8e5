// Whether a display can be opened, decided before Qt would abort on one it cannot open.
#include <QtTest>

#include "Display.h"

using mctest::TPlatformEnvironment;

Q_DECLARE_METATYPE(TPlatformEnvironment)

namespace {

void SetOrUnset(const char* name, const QByteArray& value) {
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

class DisplayTest : public QObject {
  Q_OBJECT

 private slots:
  void candidatesAreQtsPlatformOrder_data() {
    QTest::addColumn<TPlatformEnvironment>("environment");
    QTest::addColumn<QStringList>("candidates");
    QTest::newRow("nothing set: X11") << TPlatformEnvironment{} << QStringList{"xcb"};
    QTest::newRow("an X11 session")
        << TPlatformEnvironment{"", "x11", "", ""} << QStringList{"xcb"};
    QTest::newRow("a Wayland session tries Wayland, then X11")
        << TPlatformEnvironment{"", "wayland", "KDE", ""} << QStringList{"wayland", "xcb"};
    QTest::newRow("Qt ignores a Wayland session on GNOME")
        << TPlatformEnvironment{"", "wayland", "ubuntu:GNOME", ""} << QStringList{"xcb"};
    QTest::newRow("GNOME named by the session desktop")
        << TPlatformEnvironment{"", "wayland", "", "gnome"} << QStringList{"xcb"};
    QTest::newRow("QT_QPA_PLATFORM decides alone")
        << TPlatformEnvironment{"offscreen", "wayland", "", ""} << QStringList{"offscreen"};
    QTest::newRow("a list is tried in order")
        << TPlatformEnvironment{"wayland;xcb", "", "", ""} << QStringList{"wayland", "xcb"};
    QTest::newRow("plugin arguments are dropped")
        << TPlatformEnvironment{"vnc:size=800x600;offscreen", "", "", ""}
        << QStringList{"vnc", "offscreen"};
    QTest::newRow("empty entries are skipped")
        << TPlatformEnvironment{";xcb;", "", "", ""} << QStringList{"xcb"};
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

  void reachable_data() {
    QTest::addColumn<QByteArray>("platform");
    QTest::addColumn<QByteArray>("display");
    QTest::addColumn<bool>("reachable");
    const QByteArray unset;
    const QByteArray noServer(":4242");  // nothing listens on /tmp/.X11-unix/X4242
    QTest::newRow("no DISPLAY at all") << unset << unset << false;
    QTest::newRow("an X server that is not there") << unset << noServer << false;
    QTest::newRow("xcb named, no server") << QByteArray("xcb") << noServer << false;
    QTest::newRow("offscreen needs no server") << QByteArray("offscreen") << unset << true;
    QTest::newRow("falls back along the list") << QByteArray("xcb;offscreen") << noServer << true;
    QTest::newRow("Wayland without a compositor") << QByteArray("wayland") << unset << false;
  }
  void reachable() {
    QFETCH(QByteArray, platform);
    QFETCH(QByteArray, display);
    QFETCH(bool, reachable);
    const TEnvironment environment{{"QT_QPA_PLATFORM", platform},
                                   {"DISPLAY", display},
                                   {"XDG_SESSION_TYPE", QByteArray()},
                                   {"WAYLAND_DISPLAY", QByteArray("/nonexistent/wayland-0")}};
    QCOMPARE(mctest::DisplayReachable(), reachable);
  }
};

QTEST_GUILESS_MAIN(DisplayTest)
#include "DisplayTest.moc"
