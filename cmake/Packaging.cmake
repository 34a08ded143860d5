# Two Debian packages from the one build: `cpack -G DEB` in the build directory. Each holds what
# the install() rules of its component put in place, and the Debian files added here (the
# copyright file, the changelog and the lintian overrides):
#
#   udpconsole-tools  (component "tools")    udpcmd, udpmodule and udpbridge with their
#                     bash completions, their manual pages and
#                     udpconsole-targets.conf(5), the examples; Qt Core and libmosquitto, no
#                     widget library, so that a headless controller host installs them without
#                     a desktop
#   udpconsole        (component "console")  the window with its desktop file, metainfo, icons
#                     and manual page; depends on udpconsole-tools of the same version
#
# dpkg-shlibdeps (from dpkg-dev) turns each package's linked libraries into its dependencies.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME udpconsole)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "udpconsole developers")
set(_maintainer_placeholder "udpconsole developers <udpconsole@localhost>")
set(UDPCONSOLE_MAINTAINER "${_maintainer_placeholder}"
    CACHE STRING "Maintainer field of the Debian package (name <address>)")
set(CPACK_PACKAGE_CONTACT "${UDPCONSOLE_MAINTAINER}")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL tools console)
set(CPACK_DEBIAN_PACKAGE_SOURCE udpconsole)
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME udpconsole-tools)
set(CPACK_DEBIAN_CONSOLE_PACKAGE_NAME udpconsole)
set(CPACK_DEBIAN_CONSOLE_PACKAGE_DEPENDS "udpconsole-tools (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "UDP controller modules from the command line and over MQTT
udpcmd sends short command datagrams over UDP to controller modules on
the local network (heat pump, drainage pump, climate module) and prints
their answers, for scripts and timers: its exit status tells an answer (0)
from no answer within the timeout (2) and a failure (1). udpbridge brings
the modules to an MQTT broker with Home Assistant's discovery: values read
as sensors, set points as numbers, commands as buttons. udpmodule plays
such modules on loopback, answering by a rules file (late, not at all,
twice, from another port, too long, or with a value set before), to try
them and to test scripts against. No widget library is needed.")
set(CPACK_DEBIAN_CONSOLE_DESCRIPTION "Operator console for UDP controller modules
udpconsole is a window that sends short command datagrams over UDP to
controller modules on the local network (heat pump, drainage pump, climate
module) and shows their answers. The command-line programs udpcmd,
udpbridge and udpmodule come in udpconsole-tools.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# After the strip, the sections dh_strip takes out as well.
set(CPACK_UDPCONSOLE_STRIP "${CMAKE_STRIP}")
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/StripLikeDhStrip.cmake)
# The same bytes from every run: the files' time from SOURCE_DATE_EPOCH or the last commit, the
# modes of the folders and of the archive's members whatever the umask.
list(APPEND CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/ReproduciblePackage.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/ReproduciblePackage.cmake)
set(CPACK_UDPCONSOLE_SOURCE_DIR "${PROJECT_SOURCE_DIR}")
set(CPACK_UDPCONSOLE_CHANGELOG "${PROJECT_SOURCE_DIR}/packaging/changelog")
# The console's monospaced font where "Courier New" is missing; Qt's own texts (the buttons
# of the message boxes) in the operator's language.
set(CPACK_DEBIAN_CONSOLE_PACKAGE_RECOMMENDS "fonts-liberation, qt6-translations-l10n")

# /usr/share/doc/PACKAGE of each: the copyright file (machine-readable format) and the changelog,
# made from packaging/changelog. The version is native (no Debian revision), so it is
# changelog.gz. Its top entry must be this version; trailers signed with the placeholder name
# the maintainer set above.
set(_changelog_source ${PROJECT_SOURCE_DIR}/packaging/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_changelog_source})
file(STRINGS ${_changelog_source} _changelog_top LIMIT_COUNT 1)
if(NOT _changelog_top MATCHES "^udpconsole \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog begins with \"${_changelog_top}\": "
                      "add an entry for ${PROJECT_VERSION} on top")
endif()
file(READ ${_changelog_source} _changelog)
string(REPLACE "\n -- ${_maintainer_placeholder}  " "\n -- ${UDPCONSOLE_MAINTAINER}  "
       _changelog "${_changelog}")
file(WRITE ${PROJECT_BINARY_DIR}/packaging/changelog.new "${_changelog}")
file(COPY_FILE ${PROJECT_BINARY_DIR}/packaging/changelog.new
     ${PROJECT_BINARY_DIR}/packaging/changelog ONLY_IF_DIFFERENT)
find_program(GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/packaging/changelog.gz
  COMMAND ${GZIP} -9n -c ${PROJECT_BINARY_DIR}/packaging/changelog
          > ${PROJECT_BINARY_DIR}/packaging/changelog.gz
  DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog VERBATIM)
add_custom_target(changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
foreach(package IN ITEMS tools:udpconsole-tools console:udpconsole)
  string(REPLACE ":" ";" package "${package}")
  list(GET package 0 component)
  list(GET package 1 name)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright
                ${PROJECT_BINARY_DIR}/packaging/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${name} COMPONENT ${component})
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/${name}.lintian-overrides
          DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME ${name}
          COMPONENT ${component})
endforeach()
include(CPack)
