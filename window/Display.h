// Opening the display. The application object makes the program's one connection to it; nothing
// connects first to try it, because an X server resets when its last client leaves, and a trial
// connection closing there (an exam kiosk, where the program is the only client) makes Qt's own
// connection fail now and then. Qt reports what it cannot recover from, such as a display it
// cannot open, with a fatal message and then aborts; the handler installed here ends the process
// in its place with the program's own message and exit code 1, by quick_exit, whose hooks (set by
// the entry) finish the run.
#pragma once

namespace mctest {

// Gets the process ready for Qt: checks that enough file descriptors are free for Qt, the display
// connection and the window, and installs the handler for Qt's messages for the rest of the
// process. Returns false, having said why on stderr, when too few descriptors are free.
bool PrepareDisplay(const char* argv0);

// To be called once the application object exists, so that a fatal message after it is reported
// as Qt's own, not as a display that could not be opened.
void DisplayOpened();

}  // namespace mctest
