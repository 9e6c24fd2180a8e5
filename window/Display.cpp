#include "Display.h"

#include <fcntl.h>
#include <sys/eventfd.h>

#include <QString>
#include <QtGlobal>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "FileHandle.h"
#include "ProgramName.h"

namespace mctest {
namespace {

// Qt, GLib and the display connection take about a dozen descriptors to show the window, more in
// a desktop session (the session and accessibility buses, an input method, fonts). None of them
// recovers from running out: GLib traps, Qt aborts, and libxcb drops the connection when it cannot
// receive a descriptor the server passes, which leaves a window that never answers.
constexpr int kDescriptorsNeeded = 32;

std::string programName;
bool displayOpen = false;
QtMessageHandler qtHandler = nullptr;

void OnQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type != QtFatalMsg) {
    // Before the display is open these explain the fatal failure that follows in terms of its
    // plugin, as if the installation were broken.
    const bool aboutPlugins =
        context.category != nullptr && std::string_view(context.category) == "qt.qpa.plugin";
    if (displayOpen || !aboutPlugins) qtHandler(type, context, message);
    return;
  }
  const std::string text = displayOpen ? message.toStdString()
                                       : "cannot open a display (is DISPLAY or WAYLAND_DISPLAY "
                                         "set, and its server running?); the program's windows "
                                         "need one.";
  std::fprintf(stderr, "%s: %s\n", programName.c_str(), text.c_str());
  // Inside Qt, half set up: neither exit hooks nor destructors may run, only the entry's hooks
  // for quick_exit, which finish the run.
  std::quick_exit(1);
}

// 0 when `count` descriptors can be had at once (they are closed again), else the errno.
int DescriptorsFree(int count) {
  const TFileHandle first(::eventfd(0, EFD_CLOEXEC));  // one that needs no file system
  if (!first.IsOpen()) return errno;
  std::vector<TFileHandle> held;
  held.reserve(static_cast<std::size_t>(count));
  for (int i = 1; i < count; ++i) {
    held.emplace_back(::fcntl(first.Get(), F_DUPFD_CLOEXEC, 0));
    if (!held.back().IsOpen()) return errno;
  }
  return 0;
}

}  // namespace

bool PrepareDisplay(const char* argv0) {
  programName = ProgramFileName(argv0);
  if (const int error = DescriptorsFree(kDescriptorsNeeded)) {
    std::fprintf(stderr, "%s: %s: the program's windows need %d free file descriptors.\n",
                 programName.c_str(), std::strerror(error), kDescriptorsNeeded);
    return false;
  }
  qtHandler = qInstallMessageHandler(OnQtMessage);
  return true;
}

void DisplayOpened() { displayOpen = true; }

}  // namespace mctest
