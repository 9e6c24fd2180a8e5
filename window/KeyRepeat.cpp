#include "KeyRepeat.h"

// The XKB header names a member "explicit"; Qt includes it the same way.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <QGuiApplication>

#include <cstdlib>

namespace mctest {

void AskForPressOnlyKeyRepeat() {
  const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr) return;
  xcb_connection_t* connection = x11->connection();
  // Qt has set up XKB on its connection already; a server without the flag keeps its releases.
  constexpr auto kPressOnly = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
  std::free(
      xcb_xkb_per_client_flags_reply(connection,
                                     xcb_xkb_per_client_flags(connection, XCB_XKB_ID_USE_CORE_KBD,
                                                              kPressOnly, kPressOnly, 0, 0, 0),
                                     nullptr));
}

}  // namespace mctest
