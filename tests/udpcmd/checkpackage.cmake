# Builds the two Debian packages from what the build directory holds, into a scratch directory,
# and checks them: their file lists, their dependencies (udpconsole-tools on Qt Core and
# libmosquitto and no widget library, udpconsole on udpconsole-tools of its version), the
# maintainer set, the packaged udpcmd, udpmodule and udpbridge run, udpcmd(1) shows the example
# units as they are; then lintian (-EvIL +pedantic), desktop-file-validate, appstreamcli, groff
# and man on what they hold and systemd-analyze on the example units (verify, and each service's
# exposure at most 2.0), each where it is installed (./test installs them).
#
# cmake -DCPACK=... -DBUILD_DIR=... -DOUT_DIR=... -DVERSION=... [-DLINTIAN=...]
#       [-DDESKTOP_FILE_VALIDATE=...] [-DAPPSTREAMCLI=...] [-DGROFF=...] [-DMAN=...]
#       [-DSYSTEMD_ANALYZE=...] -P checkpackage.cmake
file(REMOVE_RECURSE "${OUT_DIR}")
file(MAKE_DIRECTORY "${OUT_DIR}")

function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${BUILD_DIR}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed (${rc}):\n${out}${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

run("${CPACK}" -G DEB --config "${BUILD_DIR}/CPackConfig.cmake" -B "${OUT_DIR}")
file(GLOB debs "${OUT_DIR}/*.deb")
file(GLOB tools_deb "${OUT_DIR}/udpconsole-tools_${VERSION}_*.deb")
file(GLOB console_deb "${OUT_DIR}/udpconsole_${VERSION}_*.deb")
list(LENGTH debs count)
if(NOT count EQUAL 2 OR NOT tools_deb OR NOT console_deb)
  message(FATAL_ERROR "expected udpconsole-tools and udpconsole in ${OUT_DIR}, found: ${debs}")
endif()

# What each package holds, as a regular expression per file, and what it must not hold.
set(tools_files
    " ./usr/bin/udpcmd\n"
    " ./usr/bin/udpmodule\n"
    " ./usr/bin/udpbridge\n"
    " ./usr/share/man/man1/udpcmd\\.1\\.gz\n"
    " ./usr/share/man/man1/udpmodule\\.1\\.gz\n"
    " ./usr/share/man/man1/udpbridge\\.1\\.gz\n"
    " ./usr/share/man/man5/udpconsole-targets\\.conf\\.5\\.gz\n"
    " ./usr/share/doc/udpconsole-tools/examples/targets\\.conf\n"
    " ./usr/share/doc/udpconsole-tools/examples/udpcmd-poll@\\.service\n"
    " ./usr/share/doc/udpconsole-tools/examples/udpcmd-poll@\\.timer\n"
    " ./usr/share/doc/udpconsole-tools/examples/udpbridge\\.service\n"
    " ./usr/share/doc/udpconsole-tools/examples/rundgang\\.batch\n"
    " ./usr/share/doc/udpconsole-tools/examples/rundgang\\.rules\n"
    " ./usr/share/doc/udpconsole-tools/copyright\n"
    " ./usr/share/doc/udpconsole-tools/changelog\\.gz\n"
    " ./usr/share/bash-completion/completions/udpcmd\n"
    " ./usr/share/bash-completion/completions/udpmodule\n"
    " ./usr/share/bash-completion/completions/udpbridge\n"
    " ./usr/share/lintian/overrides/udpconsole-tools\n")
set(console_files
    " ./usr/bin/udpconsole\n"
    " ./usr/share/applications/udpconsole\\.desktop\n"
    " ./usr/share/icons/hicolor/scalable/apps/udpconsole\\.svg\n"
    " ./usr/share/icons/hicolor/16x16/apps/udpconsole\\.png\n"
    " ./usr/share/icons/hicolor/32x32/apps/udpconsole\\.png\n"
    " ./usr/share/icons/hicolor/48x48/apps/udpconsole\\.png\n"
    " ./usr/share/metainfo/udpconsole\\.metainfo\\.xml\n"
    " ./usr/share/man/man1/udpconsole\\.1\\.gz\n"
    " ./usr/share/doc/udpconsole/copyright\n"
    " ./usr/share/doc/udpconsole/changelog\\.gz\n"
    " ./usr/share/lintian/overrides/udpconsole\n")
set(tools_not " ./usr/bin/udpconsole\n" "/applications/" "/icons/" "/metainfo/")
set(console_not " ./usr/bin/udp(cmd|module|bridge)\n" "/examples/" "/man5/" "/bash-completion/")
foreach(package tools console)
  run(dpkg-deb -c "${${package}_deb}")
  set(files "${out}")
  foreach(wanted IN LISTS ${package}_files)
    if(NOT files MATCHES "${wanted}")
      message(FATAL_ERROR "${${package}_deb} lacks ${wanted}; it holds:\n${files}")
    endif()
  endforeach()
  foreach(unwanted IN LISTS ${package}_not)
    if(files MATCHES "${unwanted}")
      message(FATAL_ERROR "${${package}_deb} holds ${unwanted}, which is the other package's:\n${files}")
    endif()
  endforeach()
endforeach()

# The command-line programs need no widget library: a headless host installs them alone.
run(dpkg-deb -f "${tools_deb}" Depends)
foreach(wanted "libqt6core6" "libmosquitto1")
  if(NOT out MATCHES "${wanted}")
    message(FATAL_ERROR "udpconsole-tools does not depend on ${wanted}:\n${out}")
  endif()
endforeach()
if(out MATCHES "libqt6(gui|widgets)6|libx|libgl")
  message(FATAL_ERROR "udpconsole-tools depends on a library of the desktop:\n${out}")
endif()
run(dpkg-deb -f "${console_deb}" Depends Maintainer)
foreach(wanted "udpconsole-tools \\(= ${VERSION}\\)" "libqt6core6" "libqt6gui6" "libqt6widgets6"
               "Maintainer: [^ \n]")
  if(NOT out MATCHES "${wanted}")
    message(FATAL_ERROR "the control fields of udpconsole lack ${wanted}:\n${out}")
  endif()
endforeach()
# The default of UDPCONSOLE_MAINTAINER, an address that takes no mail.
string(FIND "${out}" "@localhost>" placeholder_at)
if(placeholder_at EQUAL -1)
  set(placeholder_maintainer OFF)
else()
  set(placeholder_maintainer ON)
endif()

run(dpkg-deb -x "${tools_deb}" "${OUT_DIR}/root")
run(dpkg-deb -x "${console_deb}" "${OUT_DIR}/root")
run("${OUT_DIR}/root/usr/bin/udpcmd" --version)
if(NOT out STREQUAL "udpcmd ${VERSION}\n")
  message(FATAL_ERROR "the packaged udpcmd says: ${out}")
endif()
run("${OUT_DIR}/root/usr/bin/udpmodule" --version)
if(NOT out STREQUAL "udpmodule ${VERSION}\n")
  message(FATAL_ERROR "the packaged udpmodule says: ${out}")
endif()
run("${OUT_DIR}/root/usr/bin/udpbridge" --version)
if(NOT out STREQUAL "udpbridge ${VERSION}\n")
  message(FATAL_ERROR "the packaged udpbridge says: ${out}")
endif()

set(root "${OUT_DIR}/root/usr/share")
if(LINTIAN)
  # Every tag fails the test but the overridden ones (packaging/lintian-overrides) and, while
  # the maintainer is the placeholder, the two tags about its address.
  run("${LINTIAN}" -EvIL +pedantic --fail-on none "${debs}")
  string(REGEX MATCHALL "(^|\n)[EWIPX]: [^\n]*" tags "${out}")
  set(unexpected "")
  foreach(tag IN LISTS tags)
    string(STRIP "${tag}" tag)
    if(placeholder_maintainer AND tag MATCHES ": bogus-mail-host(-in-debian-changelog)? ")
      continue()
    endif()
    # The override for the fortify check stays valid when a later change of the code makes
    # the compiler emit a checked call after all.
    if(tag MATCHES ": unused-override hardening-no-fortify-functions ")
      continue()
    endif()
    string(APPEND unexpected "${tag}\n")
  endforeach()
  if(unexpected)
    message(FATAL_ERROR "lintian -EvIL +pedantic reports:\n${unexpected}")
  endif()
else()
  message(STATUS "lintian is not installed: the lintian check is skipped")
endif()

if(DESKTOP_FILE_VALIDATE)
  run("${DESKTOP_FILE_VALIDATE}" "${root}/applications/udpconsole.desktop")
  if(NOT out STREQUAL "")
    message(FATAL_ERROR "desktop-file-validate reports:\n${out}")
  endif()
endif()

if(APPSTREAMCLI)
  # Every hint fails but the one that wants a reverse-domain ID: the project has no domain.
  execute_process(COMMAND "${APPSTREAMCLI}" validate --no-net --pedantic --no-color
                          "${root}/metainfo/udpconsole.metainfo.xml"
                  OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX MATCHALL "(^|\n)[EWIP]: [^\n]*" hints "${out}${err}")
  list(LENGTH hints count)
  if(NOT count EQUAL 1 OR NOT hints MATCHES "W: udpconsole:[0-9]+: cid-desktopapp-is-not-rdns")
    message(FATAL_ERROR "appstreamcli validate --no-net --pedantic reports:\n${out}${err}")
  endif()
endif()

if(GROFF)
  foreach(page man1/udpcmd.1 man1/udpconsole.1 man1/udpmodule.1 man1/udpbridge.1
               man5/udpconsole-targets.conf.5)
    execute_process(COMMAND gzip -dc "${root}/man/${page}.gz"
                    COMMAND "${GROFF}" -ww -z -man
                    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 0 OR NOT err STREQUAL "")
      message(FATAL_ERROR "groff -ww -z -man ${page}:\n${out}${err}")
    endif()
  endforeach()
endif()
if(MAN)
  # As a reader sees them, in a terminal of 80 columns.
  foreach(page man1/udpcmd.1 man1/udpconsole.1 man1/udpmodule.1 man1/udpbridge.1
               man5/udpconsole-targets.conf.5)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env MANWIDTH=80
                            "${MAN}" --warnings -l "${root}/man/${page}.gz"
                    RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
    if(NOT rc EQUAL 0 OR NOT err STREQUAL "")
      message(FATAL_ERROR "man --warnings -l ${page}:\n${err}")
    endif()
  endforeach()
endif()

# udpcmd(1) shows the example units without their comments: every other line of them stands
# in the page as a line of its own, written as roff writes it.
set(examples "${root}/doc/udpconsole-tools/examples")
run(gzip -dc "${root}/man/man1/udpcmd.1.gz")
set(page "\n${out}")
foreach(unit udpcmd-poll@.service udpcmd-poll@.timer)
  # Made roff before it becomes a list: a list element must not end in a backslash.
  file(READ "${examples}/${unit}" text)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  foreach(roff IN LISTS lines)
    if(roff STREQUAL "" OR roff MATCHES "^#")
      continue()
    endif()
    string(FIND "${page}" "\n${roff}\n" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "udpcmd(1) does not show this line of ${unit}:\n${roff}")
    endif()
  endforeach()
endforeach()

if(SYSTEMD_ANALYZE)
  # verify wants the programs the units start, and their manual pages: the unit's own path,
  # /usr/bin/udpcmd, becomes that of the unpacked package, and man looks only in the package.
  # It returns 0 for a key it does not know or a value it cannot parse, so any word it says
  # fails the test.
  set(units "${OUT_DIR}/units")
  file(MAKE_DIRECTORY "${units}")
  file(READ "${examples}/udpcmd-poll@.service" service)
  string(FIND "${service}" "\nExecStart=/usr/bin/udpcmd " at)
  if(at EQUAL -1)
    message(FATAL_ERROR "udpcmd-poll@.service does not start /usr/bin/udpcmd:\n${service}")
  endif()
  string(REPLACE "=/usr/bin/udpcmd " "=${OUT_DIR}/root/usr/bin/udpcmd " service "${service}")
  file(WRITE "${units}/udpcmd-poll@.service" "${service}")
  file(COPY "${examples}/udpcmd-poll@.timer" DESTINATION "${units}")
  file(READ "${examples}/udpbridge.service" service)
  string(FIND "${service}" "\nExecStart=/usr/bin/udpbridge " at)
  if(at EQUAL -1)
    message(FATAL_ERROR "udpbridge.service does not start /usr/bin/udpbridge:\n${service}")
  endif()
  string(REPLACE "=/usr/bin/udpbridge " "=${OUT_DIR}/root/usr/bin/udpbridge " service "${service}")
  file(WRITE "${units}/udpbridge.service" "${service}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env "MANPATH=${root}/man"
                          "${SYSTEMD_ANALYZE}" verify
                          "${units}/udpcmd-poll@.service" "${units}/udpcmd-poll@.timer"
                          "${units}/udpbridge.service"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT "${out}${err}" STREQUAL "")
    message(FATAL_ERROR "systemd-analyze verify on the example units (${rc}):\n${out}${err}")
  endif()
  # Each service's exposure as systemd rates it, at most 2.0 (0 is the least, 10 the most).
  foreach(unit udpcmd-poll@.service udpbridge.service)
    execute_process(COMMAND "${SYSTEMD_ANALYZE}" security --offline=yes --no-pager "${units}/${unit}"
                    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT "${out}${err}" MATCHES "Overall exposure level for [^:]*: ([0-9]+\\.[0-9]+)")
      message(FATAL_ERROR "systemd-analyze security gave no exposure level (${rc}):\n${out}${err}")
    endif()
    if(CMAKE_MATCH_1 GREATER 2.0)
      message(FATAL_ERROR "systemd-analyze security rates ${unit} "
                          "${CMAKE_MATCH_1} (at most 2.0):\n${out}${err}")
    endif()
    message(STATUS "${unit}: exposure ${CMAKE_MATCH_1}")
  endforeach()
else()
  message(STATUS "systemd-analyze is not installed: the example units are not verified")
endif()
message(STATUS "packages ${debs} checked")
