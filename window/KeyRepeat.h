// How a held key reaches the program on X11: as repeated presses of a key that is still down.
// Left alone, X sends a release before each repeated press, and Qt tells such a release from the
// key coming up only by the press already queued behind it; a busy program may not have read that
// press yet, and then a held key looks like many quick taps.
#pragma once

namespace mctest {

// Asks the X server, when the application runs on one, to repeat held keys as presses only.
void AskForPressOnlyKeyRepeat();

}  // namespace mctest
