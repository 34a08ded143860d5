# One Debian package with both programs: `cpack -G DEB` in the build directory. It holds
# whatever the install() rules put in place (the console with its desktop file and icon, and
# udpcmd); dpkg-shlibdeps (from dpkg-dev) turns the linked Qt libraries into dependencies.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME udpconsole)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "udpconsole developers")
set(UDPCONSOLE_MAINTAINER "udpconsole developers <udpconsole@localhost>"
    CACHE STRING "Maintainer field of the Debian package (name <address>)")
set(CPACK_PACKAGE_CONTACT "${UDPCONSOLE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Operator console for UDP controller modules, and udpcmd for scripts")
set(CPACK_PACKAGE_DESCRIPTION "udpconsole sends short command datagrams over UDP to controller modules
on the local network (heat pump, drainage pump, climate module) and shows
their answers. udpcmd runs one such command exchange from the command line,
for scripts and timers: its exit status tells an answer (0) from no answer
within the timeout (2) and a failure (1).")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# Loaded at run time, so dpkg-shlibdeps cannot see them: the SVG plugins for the window icon.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6svg6")
# The console's monospaced font where "Courier New" is missing.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-liberation")
include(CPack)
