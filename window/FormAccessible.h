// What a screen reader learns of the test window itself.
#pragma once

namespace mctest {

// Makes Form1 a window (a frame) to screen readers, named by its caption, rather than a bare
// pane; safe to call any number of times.
void InstallFormAccessibility();

}  // namespace mctest
