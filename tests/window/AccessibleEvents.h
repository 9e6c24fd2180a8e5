// What the window tells screen readers: the accessibility events Qt would hand to the bus.
#pragma once

#include <QAccessible>
#include <QGuiApplication>
#include <QString>
#include <QTest>

#include <vector>

namespace mctest::testing {

struct TAccessibleEvent {
  QAccessible::Event type;
  QObject* object;
  // What the object said of itself as the event went out, when a screen reader asks.
  QAccessible::Role role;
  QString name;
  QString description;
  QString message;  // an announcement's
};

// Qt sends accessibility events only while its platform bridge is active, which on X11 takes a
// session with an accessibility bus and a screen reader's "enabled", and which the offscreen
// platform lacks. Skips the case there; elsewhere fails it unless the bridge turns active.
#define MCTEST_REQUIRE_ACCESSIBILITY()                                       \
  do {                                                                       \
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) {     \
      QSKIP("no accessibility bridge on this platform");                     \
    }                                                                        \
    QVERIFY(QTest::qWaitFor([] { return QAccessible::isActive(); }, 10000)); \
  } while (false)

// Records every accessibility event while it lives, in place of the platform's bridge.
class TAccessibleEvents {
 public:
  TAccessibleEvents() {
    Clear();
    previous_ = QAccessible::installUpdateHandler(&Record);
  }
  ~TAccessibleEvents() { QAccessible::installUpdateHandler(previous_); }
  TAccessibleEvents(const TAccessibleEvents&) = delete;
  TAccessibleEvents& operator=(const TAccessibleEvents&) = delete;

  void Clear() { Recorded().clear(); }

  // The events of `type`, of `object` only unless it is null.
  std::vector<TAccessibleEvent> Of(QAccessible::Event type, const QObject* object = nullptr) const {
    std::vector<TAccessibleEvent> found;
    for (const TAccessibleEvent& event : Recorded()) {
      if (event.type == type && (object == nullptr || event.object == object)) {
        found.push_back(event);
      }
    }
    return found;
  }

  // Whether the first event of type `first` came before any of type `second`.
  bool Before(QAccessible::Event first, QAccessible::Event second) const {
    for (const TAccessibleEvent& event : Recorded()) {
      if (event.type == second) return false;
      if (event.type == first) return true;
    }
    return false;
  }

 private:
  static std::vector<TAccessibleEvent>& Recorded() {
    static std::vector<TAccessibleEvent> recorded;
    return recorded;
  }
  static void Record(QAccessibleEvent* event) {
    QAccessibleInterface* said = event->accessibleInterface();
    QString message;
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    if (event->type() == QAccessible::Announcement) {
      message = static_cast<QAccessibleAnnouncementEvent*>(event)->message();
    }
#endif
    Recorded().push_back(
        {event->type(), event->object(), said != nullptr ? said->role() : QAccessible::NoRole,
         said != nullptr ? said->text(QAccessible::Name) : QString(),
         said != nullptr ? said->text(QAccessible::Description) : QString(), message});
  }

  QAccessible::UpdateHandler previous_;
};

}  // namespace mctest::testing
