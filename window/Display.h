// Whether Qt can open a display, asked before any QApplication exists: Qt ends the process with an
// abort when it cannot.
#pragma once

#include <string>
#include <vector>

namespace mctest {

struct TPlatformEnvironment {
  std::string qpaPlatform;         // QT_QPA_PLATFORM
  std::string sessionType;         // XDG_SESSION_TYPE
  bool waylandDisplaySet = false;  // WAYLAND_DISPLAY, even when empty
};

// The platform plugins Qt tries, in order, without their arguments: QT_QPA_PLATFORM's list when it
// is set; otherwise "wayland" first when WAYLAND_DISPLAY is set or the session is a Wayland one
// (whatever the desktop and even in an "x11" session: Qt 6.4 asks nothing more), then "xcb".
std::vector<std::string> PlatformCandidates(const TPlatformEnvironment& environment);

// True when one of the candidates can open its display: xcb connects to $DISPLAY, wayland to its
// compositor's socket; any other plugin (offscreen, vnc, ...) is taken to work.
bool DisplayReachable();

}  // namespace mctest
