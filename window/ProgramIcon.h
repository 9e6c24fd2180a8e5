// The program's own icon and the name its desktop entry goes by.
#pragma once

#include <QIcon>

namespace mctest {

// The icon the package installs (packaging/mctest.svg), built into the program file at the sizes
// that taskbars and window lists ask for, so that a build run from its folder has it too. They are
// the SVG drawn beforehand: drawing it at run time would need Qt's SVG icon plugin.
QIcon ProgramIcon();

// The package's desktop file, by which a Wayland compositor finds the program's name and icon.
inline constexpr char kDesktopFileName[] = "mctest";

}  // namespace mctest
