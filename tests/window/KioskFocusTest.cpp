// The keyboard with no window manager, on an X server of the test's own: what counts as a window
// manager, and that the window takes the keyboard when shown and back when a box closes, unless
// another client's window has it.
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QMessageBox>
#include <QWidget>
#include <QtTest>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "KioskFocus.h"

namespace {

// A connection of its own to the test's X server, as another client (a window manager) has.
class TClient {
 public:
  TClient() : connection_(xcb_connect(nullptr, nullptr)) {
    if (xcb_connection_has_error(connection_) != 0) qFatal("no X server");
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
  }
  ~TClient() { Disconnect(); }
  TClient(const TClient&) = delete;
  TClient& operator=(const TClient&) = delete;

  xcb_connection_t* Connection() const { return connection_; }
  xcb_window_t Root() const { return root_; }

  // Ends the client, as a crash would: X destroys its windows; the root's properties stay.
  void Disconnect() {
    if (connection_ == nullptr) return;
    xcb_disconnect(connection_);
    connection_ = nullptr;
  }

  xcb_atom_t Atom(const char* name) const {
    auto* reply = xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, std::strlen(name), name), nullptr);
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
  }

  xcb_window_t NewWindow(bool mapped = false) const {
    const xcb_window_t window = xcb_generate_id(connection_);
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, root_, 0, 0, 10, 10, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    if (mapped) xcb_map_window(connection_, window);
    Sync();
    return window;
  }

  void NameCheckWindow(xcb_window_t on, xcb_window_t named) const {
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, on, Atom("_NET_SUPPORTING_WM_CHECK"),
                        XCB_ATOM_WINDOW, 32, 1, &named);
    Sync();
  }

  void RedirectRootChildren() const {
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT;
    xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
    Sync();
  }

  xcb_window_t Focus() const {
    auto* reply = xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr);
    const xcb_window_t focus = reply->focus;
    std::free(reply);
    return focus;
  }

  void SetFocus(xcb_window_t window) const {
    xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME);
    Sync();
  }

  void Sync() const {
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  }

 private:
  xcb_connection_t* connection_;
  xcb_window_t root_ = XCB_WINDOW_NONE;
};

enum TOther { kNothing, kRedirect, kLiveCheck, kDeadCheck, kCheckNotNamingItself };

// Sets up what another client leaves on the server, as `other` says.
void Leave(TClient& client, TOther other) {
  switch (other) {
    case kNothing:
      break;
    case kRedirect:  // a window manager that has not (yet) set the check property
      client.RedirectRootChildren();
      break;
    case kLiveCheck: {
      const xcb_window_t check = client.NewWindow();
      client.NameCheckWindow(check, check);
      client.NameCheckWindow(client.Root(), check);
      break;
    }
    case kDeadCheck: {
      const xcb_window_t check = client.NewWindow();
      client.NameCheckWindow(check, check);
      client.NameCheckWindow(client.Root(), check);
      client.Disconnect();
      break;
    }
    case kCheckNotNamingItself:  // a stale root property whose window id another window has now
      client.NameCheckWindow(client.Root(), client.NewWindow());
      break;
  }
}

// Returns once the X server has handled every request the program's own connection sent.
void SyncProgram() {
  auto* connection = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
  std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

xcb_window_t Id(const QWidget& widget) { return static_cast<xcb_window_t>(widget.winId()); }

// Shows `window` under the kiosk focus, then `box` over it, each once the one before has the
// keyboard, as `observer` sees it.
void ShowWindowThenBox(const TClient& observer, QWidget& window, QMessageBox& box) {
  new mctest::TKioskFocus(window);
  window.show();
  QTRY_COMPARE(observer.Focus(), Id(window));
  box.show();
  QTRY_COMPARE(observer.Focus(), Id(box));
}

}  // namespace

class KioskFocusTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    // Each case starts on a server as it starts: no property on the root, the keyboard nowhere.
    TClient client;
    xcb_delete_property(client.Connection(), client.Root(),
                        client.Atom("_NET_SUPPORTING_WM_CHECK"));
    client.SetFocus(XCB_INPUT_FOCUS_POINTER_ROOT);
  }

  void whatCountsAsAWindowManager_data() {
    QTest::addColumn<int>("other");
    QTest::addColumn<bool>("runs");
    QTest::newRow("no other client") << int(kNothing) << false;
    QTest::newRow("a client redirects the root's children") << int(kRedirect) << true;
    QTest::newRow("the check window names itself") << int(kLiveCheck) << true;
    QTest::newRow("the check window's client has died") << int(kDeadCheck) << false;
    QTest::newRow("the check window does not name itself") << int(kCheckNotNamingItself) << false;
  }
  void whatCountsAsAWindowManager() {
    QFETCH(int, other);
    QFETCH(bool, runs);
    TClient windowManager;
    Leave(windowManager, TOther(other));
    TClient program;
    QCOMPARE(mctest::WindowManagerRuns(program.Connection()), runs);
  }

  // With no window manager, whatever the root's properties say.
  void windowTakesTheKeyboardWhenShownAndBackWhenABoxCloses_data() {
    QTest::addColumn<int>("other");
    QTest::newRow("no window manager ever") << int(kNothing);
    QTest::newRow("a window manager that died") << int(kDeadCheck);
  }
  void windowTakesTheKeyboardWhenShownAndBackWhenABoxCloses() {
    QFETCH(int, other);
    TClient windowManager;
    Leave(windowManager, TOther(other));
    TClient observer;
    QWidget window;
    QMessageBox box(QMessageBox::Critical, "box", "text", QMessageBox::Ok);
    ShowWindowThenBox(observer, window, box);
    if (QTest::currentTestFailed()) return;
    box.hide();
    QTRY_COMPARE(observer.Focus(), Id(window));
    QTRY_VERIFY(window.isActiveWindow());
  }

  // A box that closes while another program's window has the keyboard leaves it there.
  void boxClosingLeavesAnotherClientsKeyboardAlone() {
    TClient other;
    QWidget window;
    QMessageBox box(QMessageBox::Critical, "box", "text", QMessageBox::Ok);
    ShowWindowThenBox(other, window, box);
    if (QTest::currentTestFailed()) return;
    const xcb_window_t elsewhere = other.NewWindow(true);
    other.SetFocus(elsewhere);
    box.hide();
    QCoreApplication::sendPostedEvents();  // what the program does once a box is hidden
    SyncProgram();  // whatever the program asked of X when the box closed, X has done
    QCOMPARE(other.Focus(), elsewhere);
  }
};

QTEST_MAIN(KioskFocusTest)
#include "KioskFocusTest.moc"
