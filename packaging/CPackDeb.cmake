# CPack settings for the Debian package: mctest_<version>_<arch>.deb, with its runtime
# dependencies worked out by dpkg-shlibdeps from the libraries the program links.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME mctest)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "mctest developers")
set(CPACK_PACKAGE_CONTACT "${MCTEST_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${MCTEST_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "multiple-choice test for one person at a desktop")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "mctest reads a test of up to eight questions, each with three answers,
from the file base.in in the current directory and shows one question at a
time in a small window. The person taking the test types the number of an
answer and presses the button; the text of every chosen answer is written to
results.txt at once, so nothing recorded is lost on a crash or a power cut.
.
The questions may be written in UTF-8 or in the Windows code page of the
user's locale (1251 for Russian). Two sample tests come with the package.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION education)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt's Wayland plugin gives a native window in a Wayland session; X11 needs nothing more.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS qt6-wayland)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
